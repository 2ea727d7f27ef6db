// Case folding and character types from the system's own tables (NLS):
// there is no ICU to link here. A letter folds to its lower case, except
// the letters whose folding is another one (final sigma, the Kelvin sign,
// the long s, ...) and the few that fold to two, which a table of their own
// gives first.
#include <array>
#include <string>

#include "base/utf8.h"
#include "platform/platform.h"
#include "platform/sys_windows.h"

namespace tolm::platform {

namespace {

// Foldings that are not the lower case.
struct expansion {
  char32_t cp;
  std::u16string_view to;
};

constexpr std::array<expansion, 34> kExpansions{{
    {U'\u00df', u"ss"},     {U'\u1e9e', u"ss"},     {U'\ufb00', u"ff"},     {U'\ufb01', u"fi"},
    {U'\ufb02', u"fl"},     {U'\ufb03', u"ffi"},    {U'\ufb04', u"ffl"},    {U'\ufb05', u"st"},
    {U'\ufb06', u"st"},     {U'\u00b5', u"\u03bc"}, {U'\u017f', u"s"},      {U'\u0345', u"\u03b9"},
    {U'\u03c2', u"\u03c3"}, {U'\u03d0', u"\u03b2"}, {U'\u03d1', u"\u03b8"}, {U'\u03d5', u"\u03c6"},
    {U'\u03d6', u"\u03c0"}, {U'\u03f0', u"\u03ba"}, {U'\u03f1', u"\u03c1"}, {U'\u03f5', u"\u03b5"},
    {U'\u1c80', u"\u0432"}, {U'\u1c81', u"\u0434"}, {U'\u1c82', u"\u043e"}, {U'\u1c83', u"\u0441"},
    {U'\u1c84', u"\u0442"}, {U'\u1c85', u"\u0442"}, {U'\u1c86', u"\u044a"}, {U'\u1c87', u"\u0463"},
    {U'\u1c88', u"\ua64b"}, {U'\u1e9b', u"\u1e61"}, {U'\u1fbe', u"\u03b9"}, {U'\u2126', u"\u03c9"},
    {U'\u212a', u"k"},      {U'\u212b', u"\u00e5"},
}};

void appendUtf16(std::wstring& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<wchar_t>(cp);
    return;
  }
  cp -= 0x10000;
  out += static_cast<wchar_t>(0xD800 + (cp >> 10));
  out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
}

std::wstring mapped(const std::wstring& s, DWORD how) {
  if (s.empty()) return s;
  const int n = static_cast<int>(s.size());
  int got =
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, how, s.data(), n, nullptr, 0, nullptr, nullptr, 0);
  if (got <= 0) return s;
  std::wstring out(static_cast<std::size_t>(got), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, how, s.data(), n, out.data(), got, nullptr, nullptr, 0);
  return out;
}

std::wstring folded(std::string_view s) {
  std::wstring w;
  for (std::size_t i = 0; i < s.size();) {
    rune r = runeAt(s, i);
    i += r.len;
    bool expanded = false;
    for (const auto& e : kExpansions) {
      if (e.cp == r.cp) {
        for (char16_t c : e.to) w += static_cast<wchar_t>(c);
        expanded = true;
      }
    }
    if (!expanded) appendUtf16(w, r.cp);
  }
  return mapped(w, LCMAP_LOWERCASE);
}

struct range {
  char32_t first, last;
};

bool within(const auto& table, char32_t cp) {
  for (const range& r : table) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

// Unicode's format characters (general category Cf) and separators (Z*),
// which the system's character types do not single out.
constexpr range kFormat[] = {{0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
                             {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
                             {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},
                             {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
                             {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
                             {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3},
                             {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}};
constexpr range kSeparator[] = {{0x0020, 0x0020}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
                                {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
                                {0x205F, 0x205F}, {0x3000, 0x3000}};
constexpr range kPrivateOrSurrogate[] = {
    {0xD800, 0xDFFF}, {0xE000, 0xF8FF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD}};

}  // namespace

bool sameFolded(std::string_view a, std::string_view b) {
  return folded(a) == folded(b);
}

bool graphicRune(char32_t cp) {
  if (cp > 0x10FFFF || (cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF)) return false;
  if (within(kFormat, cp) || within(kSeparator, cp) || within(kPrivateOrSurrogate, cp)) {
    return false;
  }
  if (cp >= 0x10000) return true;  // the system types code units, not these
  const wchar_t c = static_cast<wchar_t>(cp);
  WORD type = 0;
  if (!::GetStringTypeW(CT_CTYPE1, &c, 1, &type)) return false;
  // No type at all: a code point the system does not know.
  return type != 0 && (type & C1_CNTRL) == 0;
}

}  // namespace tolm::platform
