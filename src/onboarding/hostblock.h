// The host block the add pipeline writes into the user's SSH configuration,
// and putting it in and taking it out again byte for byte.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>

namespace tolm::onboarding {

// The key path as the configuration names it: forward slashes, in double
// quotes when it holds a blank or a tab.
std::string identityRef(std::string_view path);

// The seven lines for the alias, each ending with LF; the first is a comment
// with the local date of `when`.
std::string hostBlock(std::string_view alias, std::string_view host, int port,
                      std::string_view user, std::string_view keyPath, std::time_t when);

// The file with the block inserted: before the first Host or Match line (and
// the comment lines directly above it), with an empty line after it; or at the
// end. The file's line end (CR LF when it
// has one anywhere) and a leading byte-order mark are kept.
std::string insertHostBlock(std::string_view file, std::string_view block);

// The file with the block cut out once, and whether it was there.
std::pair<std::string, bool> removeHostBlock(std::string_view file, std::string_view block);

}  // namespace tolm::onboarding
