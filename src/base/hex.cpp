/*
 * Writes the high four bits of a byte before the low four, so 0xAF becomes "af".
 */
#include "base/hex.h"

namespace tolm {

std::string lowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  // As unsigned char, c >> 4 stays within 0 to 15.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

}  // namespace tolm
