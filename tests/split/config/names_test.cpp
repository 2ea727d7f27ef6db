#include "split/config/names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

namespace tolm::split {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct cleanCase {
  std::string in;
  std::string want;  // when err is empty
  std::string err;
};

void PrintTo(const cleanCase& c, std::ostream* os) {
  *os << "\"" << c.in << "\"";
}

class cleanNameTest : public testing::TestWithParam<cleanCase> {};

TEST_P(cleanNameTest, CleansOrRefuses) {
  const auto& c = GetParam();
  auto got = cleanName(c.in, kNameMax);
  if (c.err.empty()) {
    ASSERT_TRUE(got) << got.err().message;
    EXPECT_EQ(*got, c.want);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.err().message, c.err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, cleanNameTest,
    testing::Values(cleanCase{"东京一号", "东京一号", ""}, cleanCase{"  Tokyo 1 \t", "Tokyo 1", ""},
                    cleanCase{"\u3000东京\u00a0", "东京", ""},
                    // Characters are counted, not bytes: 24 Chinese characters
                    // are 72 bytes and pass.
                    cleanCase{repeat("东", 24), repeat("东", 24), ""},
                    cleanCase{repeat("a", 24), repeat("a", 24), ""},
                    cleanCase{" " + repeat("a", 24) + " ", repeat("a", 24), ""},
                    cleanCase{repeat("东", 25), "", "名称最多 24 个字"},
                    cleanCase{repeat("a", 25), "", "名称最多 24 个字"},
                    cleanCase{"", "", "名称不能为空"},
                    cleanCase{"   \t\n\u3000", "", "名称不能为空"},
                    cleanCase{"a\tb", "", "名称里不能有控制字符"},
                    cleanCase{std::string("a\0b", 3), "", "名称里不能有控制字符"},
                    cleanCase{"a\x7f", "", "名称里不能有控制字符"},
                    cleanCase{"a\u0085b", "", "名称里不能有控制字符"},
                    cleanCase{"a\u009f", "", "名称里不能有控制字符"},
                    cleanCase{"a\u00a0b", "a\u00a0b", ""},
                    // The length is judged before control characters.
                    cleanCase{repeat("a", 24) + "\x01", "", "名称最多 24 个字"}));

TEST(cleanNameTest, MessageCarriesTheLimit) {
  auto got = cleanName("abcdef", 5);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.err().message, "名称最多 5 个字");
}

struct uniqueCase {
  std::string base;
  std::set<std::string> taken;
  std::string want;
};

void PrintTo(const uniqueCase& c, std::ostream* os) {
  *os << "\"" << c.base << "\"";
}

class uniqueNameTest : public testing::TestWithParam<uniqueCase> {};

TEST_P(uniqueNameTest, PicksTheFirstFreeCandidate) {
  const auto& c = GetParam();
  auto taken = [&](const std::string& name) { return c.taken.contains(name); };
  EXPECT_EQ(uniqueName(c.base, taken), c.want);
}

const std::string kLatin30 = "abcdefghijklmnopqrstuvwxyz0123";
const std::string kHan30 = repeat("东", 30);

INSTANTIATE_TEST_SUITE_P(
    Names, uniqueNameTest,
    testing::Values(uniqueCase{"Tokyo", {}, "Tokyo"}, uniqueCase{"  Tokyo  ", {}, "Tokyo"},
                    uniqueCase{"Tokyo", {"Tokyo"}, "Tokyo 2"},
                    uniqueCase{"Tokyo", {"Tokyo", "Tokyo 2", "Tokyo 3"}, "Tokyo 4"},
                    // A gap is filled before higher numbers.
                    uniqueCase{"Tokyo", {"Tokyo", "Tokyo 3"}, "Tokyo 2"},
                    uniqueCase{kLatin30, {}, kLatin30.substr(0, 24)},
                    uniqueCase{kLatin30, {kLatin30.substr(0, 24)}, kLatin30.substr(0, 20) + " 2"},
                    uniqueCase{kHan30, {}, repeat("东", 24)},
                    uniqueCase{kHan30, {repeat("东", 24)}, repeat("东", 20) + " 2"},
                    // Cutting may leave a blank at the end; it is trimmed.
                    uniqueCase{repeat("a", 23) + " bcd", {}, repeat("a", 23)},
                    uniqueCase{repeat("a", 19) + " " + repeat("b", 10),
                               {repeat("a", 19) + " " + repeat("b", 4)},
                               repeat("a", 19) + " 2"}));

struct sameCase {
  std::string a;
  std::string b;
  bool want;
};

void PrintTo(const sameCase& c, std::ostream* os) {
  *os << "\"" << c.a << "\" \"" << c.b << "\"";
}

class sameNameTest : public testing::TestWithParam<sameCase> {};

TEST_P(sameNameTest, FoldsCase) {
  const auto& c = GetParam();
  EXPECT_EQ(sameName(c.a, c.b), c.want);
  EXPECT_EQ(sameName(c.b, c.a), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Names, sameNameTest,
    testing::Values(sameCase{"Tokyo", "tOKYO", true}, sameCase{"东京", "东京", true},
                    sameCase{"东京", "西京", false}, sameCase{"Tokyo", "Tokyo ", false},
                    sameCase{"ÀÉÎ", "àéî", true}, sameCase{"ΣΊΣΥΦΟΣ", "σίσυφος", true},
                    sameCase{"ς", "σ", true}, sameCase{"Straße", "STRASSE", true},
                    sameCase{"\u212a", "k", true},  // the Kelvin sign
                    sameCase{"ＡＢＣ", "ａｂｃ", true}, sameCase{"ABC", "ａｂｃ", false},
                    sameCase{"Ǆ", "ǆ", true}, sameCase{"", "", true}));

}  // namespace
}  // namespace tolm::split
