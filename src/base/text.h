// Small text helpers shared by every subsystem. Texts are UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolm {

// Trims white space at both ends: ASCII white space and the Unicode spaces
// users paste (no-break space, ideographic space, ...).
std::string_view trimSpace(std::string_view s);
// ASCII lower case; other bytes unchanged.
std::string lowerAscii(std::string_view s);
// Splits on runs of ASCII white space; no empty fields.
std::vector<std::string> splitFields(std::string_view s);
// Splits on every `sep`; n separators give n+1 fields.
std::vector<std::string> splitOn(std::string_view s, char sep);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
std::string joinStrings(const std::vector<std::string>& parts, std::string_view sep);
// True when `s` is exactly `n` characters of 0-9a-f.
bool isLowerHex(std::string_view s, std::size_t n);
// Parses a whole decimal number in [lo, hi]; false otherwise.
bool parseInt(std::string_view s, long long lo, long long hi, long long& out);
// Drops a leading UTF-8 byte-order mark.
std::string_view stripBOM(std::string_view s);
// True when `s` is valid UTF-8.
bool validUTF8(std::string_view s);

}  // namespace tolm
