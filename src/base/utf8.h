// Code-point level walking of UTF-8 text, for the rules that count characters
// rather than bytes. A byte that does not start a valid sequence counts as one
// character of its own, so every text can be walked to its end.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolm {

struct rune {
  char32_t cp;      // U+FFFD for an invalid byte
  std::size_t len;  // bytes taken, at least 1
};

// The character that starts at byte `i` of `s`; REQUIRES: i < s.size().
rune runeAt(std::string_view s, std::size_t i);
// Number of characters in `s`.
std::size_t runeCount(std::string_view s);
// The first `n` characters of `s` (all of it when shorter).
std::string_view firstRunes(std::string_view s, std::size_t n);
// Unicode white space (the White_Space property of the separators people type
// or paste: ASCII blanks, U+0085, no-break and ideographic spaces, ...).
bool isSpaceRune(char32_t cp);

}  // namespace tolm
