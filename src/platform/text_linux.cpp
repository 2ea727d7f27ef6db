// Unicode case folding and character types from ICU.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/platform.h"

namespace tolm::platform {

namespace {

// Invalid UTF-8 becomes U+FFFD instead of failing. Full folding can lengthen the text: "ß" becomes
// "ss", so "Straße" and "STRASSE" compare equal.
icu::UnicodeString folded(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return u;
}

}  // namespace

bool sameFolded(std::string_view a, std::string_view b) {
  return folded(a) == folded(b);
}

// Decides by general category, so spaces, even U+0020, are not graphic, while combining marks are.
bool graphicRune(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace tolm::platform
