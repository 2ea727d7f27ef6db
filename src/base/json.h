// JSON text in the program's own file format: two-space indent, key order
// kept, a leading byte-order mark tolerated on reading. Reading and writing the
// files themselves goes through the platform layer (platform/platform.h).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolm {

using json = nlohmann::ordered_json;

// Two-space indented text with a final line feed. Invalid UTF-8 in strings is
// replaced rather than thrown on.
std::string jsonText(const json& value);
// Compact text, same replacement rule.
std::string jsonCompact(const json& value);
// Parses after dropping a leading UTF-8 byte-order mark.
result<json> parseJson(std::string_view text);

}  // namespace tolm
