// explainError turns the text of an SSH or connection error into a short
// title and a next step for the user. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tolm::ssh {

struct errorHint {
  std::string title;
  std::string hint;
};

// The first rule of the table whose words occur in the lower-cased text
// decides; both fields are empty when no rule matches.
errorHint explainError(std::string_view text);

}  // namespace tolm::ssh
