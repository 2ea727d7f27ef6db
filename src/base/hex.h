// Bytes as lower-case hexadecimal text, two characters a byte.
#pragma once

#include <string>
#include <string_view>

namespace tolm {

std::string lowerHex(std::string_view bytes);

// The same for a buffer of `n` bytes, as digest functions fill them.
inline std::string lowerHex(const unsigned char* p, std::size_t n) {
  return lowerHex(std::string_view(reinterpret_cast<const char*>(p), n));
}

}  // namespace tolm
