// Shell scripts carried in the panel's executable, to be written on a server
// (tools/panel/CMakeLists.txt).
#pragma once

#include <optional>
#include <string_view>

namespace tolmvps {

// The text of a carried script, or nullopt when there is none by that name.
std::optional<std::string_view> shellFile(std::string_view name);

}  // namespace tolmvps
