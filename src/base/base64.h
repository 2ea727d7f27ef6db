// Standard Base64 (RFC 4648 alphabet, with padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolm {

std::string base64Encode(std::string_view bytes);
// Strict decoding: the standard alphabet with correct padding. Line breaks
// (CR, LF) are skipped; anything else that does not belong fails.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tolm
