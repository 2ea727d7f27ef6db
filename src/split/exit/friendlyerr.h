// friendlyErr: the short message the split page shows for a split error's raw
// text. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tolm::split {

// The first matching rule of the table decides (substring tests, case as
// written); a text that no rule matches comes back unchanged.
std::string friendlyErr(std::string_view raw);

}  // namespace tolm::split
