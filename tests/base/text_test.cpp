/*
 * Pins the edge cases of the text helpers: trimming, splitting, replacing, hex and BOM checks,
 * integer parsing and UTF-8 validation. Most cases sit in tables or one-line expectations where
 * the near misses matter as much as the matches.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace tolm {
namespace {

TEST(TrimSpace, TrimsAsciiAndUnicodeSpaces) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\r\nx\n", "x"},
      {"\xE3\x80\x80名字\xE3\x80\x80", "名字"},        // ideographic space
      {"\xC2\xA0" "x" "\xC2\xA0", "x"},                  // no-break space
      {"\xE2\x80\x83" "a" "\xE2\x80\xAF", "a"},          // em space, narrow no-break space
      {"中", "中"},                                       // E4 B8 AD is not a space
      {"\xE3\x80", "\xE3\x80"},                          // cut sequence stays
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(Text, SplitAndJoin) {
  EXPECT_EQ(splitFields("  a\tb   c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(splitFields(" \t ").empty());
  // Unlike splitFields, splitOn keeps empty fields: two commas in a row give an empty middle
  // entry, and empty input gives one empty entry instead of none.
  EXPECT_EQ(splitOn("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(splitOn("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(joinStrings({"a", "b", "c"}, "、"), "a、b、c");
  EXPECT_EQ(replaceAll("%h.%h", "%h", "web"), "web.web");
  // An empty search text would match at every position, so the input must come back unchanged.
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
}

TEST(Text, Checks) {
  EXPECT_TRUE(isLowerHex("00ff", 4));
  EXPECT_FALSE(isLowerHex("00FF", 4));
  // The length has to match exactly; three valid digits are refused when four are asked for.
  EXPECT_FALSE(isLowerHex("00f", 4));
  EXPECT_EQ(lowerAscii("HoSt 中"), "host 中");
  EXPECT_EQ(stripBOM("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(stripBOM("\xEF\xBB{}"), "\xEF\xBB{}");
}

TEST(ParseInt, WholeNumbersInRangeOnly) {
  struct {
    const char* in;
    bool ok;
    long long want;
  } cases[] = {
      {"22", true, 22}, {"65535", true, 65535}, {"0", false, 0},   {"65536", false, 0},
      {"abc", false, 0}, {"22x", false, 0},      {"", false, 0},    {"-1", false, 0},
      {" 22", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    long long v = 0;
    // Both bounds are inclusive: 65535 passes and 65536 fails, as does 0 below the minimum of 1.
    // The twenty nines do not fit a long long and must be refused, not wrapped.
    EXPECT_EQ(parseInt(c.in, 1, 65535, v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.want);
    }
  }
}

TEST(ValidUTF8, RejectsMalformedSequences) {
  // The refused rows are, in order: an overlong form of a slash, the surrogate U+D800, a
  // three-byte sequence cut after two, a byte that UTF-8 does not use, and U+110000, one past the
  // last code point.
  struct {
    std::string in;
    bool ok;
  } cases[] = {
      {"plain", true},        {"名字", true},          {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},    {"\xED\xA0\x80", false}, {"\xE4\xB8", false},
      {"\xFF", false},        {"\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validUTF8(c.in), c.ok);
}

}  // namespace
}  // namespace tolm
