// Files carried in the stand-in panel's executable (tools/panel/CMakeLists.txt).
#pragma once

#include <optional>
#include <string_view>

namespace tolmvps {

// The bytes of a carried file, or nullopt when there is none by that name.
std::optional<std::string_view> asset(std::string_view name);

}  // namespace tolmvps
