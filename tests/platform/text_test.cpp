// The character types and case folding both editions give the split
// routing's names and folders.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace tolm::platform {
namespace {

struct runeCase {
  char32_t cp;
  bool graphic;
};

TEST(graphicRune, lettersMarksNumbersPunctuationSymbolsOnly) {
  const runeCase cases[] = {
      {U'a', true},       {U'中', true},          {U'\u0301', true},  // a combining mark
      {U'7', true},       {U'!', true},           {U'\u20ac', true},      {U'\U0001F600', true},
      {U'\u0007', false}, {U'\u0085', false},     {U'\u200b', false},  // zero width space
      {U'\u202e', false},                                              // right-to-left override
      {U'\ufeff', false}, {U'\U000E0041', false},                      // a tag character
      {U' ', false},      {U'\u00a0', false},     {U'\u3000', false},     {U'\u2028', false},
      {U'\u2029', false}, {U'\ue000', false},     {U'\U000F0000', false}, {char32_t{0xD800}, false},
      {U'\ufdd0', false}, {U'\uffff', false},     {U'\U0010FFFF', false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graphicRune(c.cp), c.graphic) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(sameFolded, invalidBytesAreOneReplacementCharacter) {
  EXPECT_TRUE(sameFolded("a\xff", "A\xfe"));
  EXPECT_FALSE(sameFolded("a\xff", "a"));
}

}  // namespace
}  // namespace tolm::platform
