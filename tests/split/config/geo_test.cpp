#include "split/config/geo.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

namespace tolm::split {
namespace {

struct placeCase {
  std::string cc, city, want;
};

void PrintTo(const placeCase& c, std::ostream* os) {
  *os << c.cc << " \"" << c.city << "\"";
}

class placeTest : public testing::TestWithParam<placeCase> {};

TEST_P(placeTest, NamesThePlace) {
  const auto& c = GetParam();
  EXPECT_EQ((geoInfo{c.cc, c.city}.place()), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Places, placeTest,
    testing::Values(placeCase{"DE", "Frankfurt am Main", "法兰克福"},
                    placeCase{"DE", "Frankfurt", "法兰克福"}, placeCase{"DE", "", "德国"},
                    placeCase{"JP", "Nagoya", "Nagoya"}, placeCase{"XX", "", "XX"},
                    placeCase{"", "", ""}, placeCase{"", "Los Angeles", "洛杉矶"},
                    placeCase{"US", "New York", "纽约"}, placeCase{"US", "New York City", "纽约"},
                    placeCase{"BR", "S\u00e3o Paulo", "圣保罗"},
                    placeCase{"BR", "Sao Paulo", "圣保罗"}, placeCase{"US", "San Jose", "圣何塞"},
                    placeCase{"US", "Ashburn", "阿什本"},
                    placeCase{"DE", "Falkenstein", "法尔肯施泰因"},
                    placeCase{"HK", "Hong Kong", "香港"}, placeCase{"KR", "Chuncheon", "春川"},
                    placeCase{"TW", "Changhua", "彰化"}, placeCase{"CN", "Zhangjiakou", "张家口"},
                    placeCase{"ZA", "", "南非"}, placeCase{"AU", "", "澳大利亚"},
                    // The city table matches exactly, case and all.
                    placeCase{"DE", "frankfurt am main", "frankfurt am main"},
                    placeCase{"US", "Los Angeles ", "Los Angeles "}, placeCase{"de", "", "de"}));

TEST(placeTablesTest, HoldEveryCountryAndCitySpelling) {
  auto countries = countryNames();
  auto cities = cityNames();
  ASSERT_EQ(countries.size(), 30u);
  ASSERT_EQ(cities.size(), 71u);
  std::set<std::string_view> seen;
  for (const auto& p : countries) {
    EXPECT_EQ(p.key.size(), 2u) << p.key;
    EXPECT_TRUE(p.key[0] >= 'A' && p.key[0] <= 'Z' && p.key[1] >= 'A' && p.key[1] <= 'Z');
    EXPECT_FALSE(p.name.empty()) << p.key;
    EXPECT_TRUE(seen.insert(p.key).second) << "twice: " << p.key;
  }
  seen.clear();
  for (const auto& p : cities) {
    EXPECT_FALSE(p.name.empty()) << p.key;
    // Every Chinese name is made of CJK ideographs (3-byte UTF-8 sequences).
    EXPECT_EQ(p.name.size() % 3, 0u) << p.key;
    EXPECT_NE(static_cast<unsigned char>(p.name[0]), static_cast<unsigned char>(p.key[0]));
    EXPECT_TRUE(seen.insert(p.key).second) << "twice: " << p.key;
  }
  EXPECT_EQ(cities.front().key, "Los Angeles");
  EXPECT_EQ(cities.back().key, "Zhangjiakou");
}

std::string han(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "东";
  return s;
}

struct cleanCase {
  std::string cc, city;
  geoInfo want;
};

void PrintTo(const cleanCase& c, std::ostream* os) {
  *os << "\"" << c.cc << "\" \"" << c.city << "\"";
}

class cleanGeoTest : public testing::TestWithParam<cleanCase> {};

TEST_P(cleanGeoTest, KeepsOnlySafeValues) {
  const auto& c = GetParam();
  EXPECT_EQ(cleanGeo(c.cc, c.city), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Values, cleanGeoTest,
    testing::Values(cleanCase{"US", "Los Angeles", {"US", "Los Angeles"}},
                    cleanCase{" jp\t", " Tokyo ", {"JP", "Tokyo"}}, cleanCase{"Jp", "", {"JP", ""}},
                    cleanCase{"USA", "Dallas", {"", "Dallas"}}, cleanCase{"U", "", {"", ""}},
                    cleanCase{"U1", "", {"", ""}}, cleanCase{"ÜS", "", {"", ""}},
                    cleanCase{"", "", {"", ""}},
                    // Dotless i would upper-case to I in a Unicode mapping.
                    cleanCase{"\u0131s", "", {"", ""}}, cleanCase{"GB", "Tom & Jerry", {"GB", ""}},
                    cleanCase{"GB", "<b>x</b>", {"GB", ""}}, cleanCase{"GB", "a\"b", {"GB", ""}},
                    cleanCase{"GB", "a\nb", {"GB", ""}}, cleanCase{"GB", "a\x1f", {"GB", ""}},
                    cleanCase{"GB", std::string(40, 'x'), {"GB", std::string(40, 'x')}},
                    cleanCase{"gb", std::string(41, 'x'), {"GB", ""}},
                    cleanCase{
                        "gb", "  " + std::string(40, 'x') + "  ", {"GB", std::string(40, 'x')}},
                    // Bytes are counted: 14 Chinese characters are 42 bytes.
                    cleanCase{"CN", han(14), {"CN", ""}}, cleanCase{"CN", han(13), {"CN", han(13)}},
                    cleanCase{"CN", "\xff\xfe", {"CN", ""}}));

struct replyCase {
  std::string label;
  std::string body;
  geoInfo want;
  bool ok;
};

void PrintTo(const replyCase& c, std::ostream* os) {
  *os << c.label;
}

class parseGeoReplyTest : public testing::TestWithParam<replyCase> {};

TEST_P(parseGeoReplyTest, ReadsCountryAndCity) {
  const auto& c = GetParam();
  auto got = parseGeoReply(c.body);
  if (!c.ok) {
    EXPECT_FALSE(got);
    return;
  }
  ASSERT_TRUE(got) << got.err().message;
  EXPECT_EQ(*got, c.want);
}

std::string padded(std::string json, std::size_t size) {
  json.resize(size, ' ');
  return json;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, parseGeoReplyTest,
    testing::Values(
        replyCase{"Plain",
                  R"({"ip":"1.2.3.4","country":"US","city":"Los Angeles","loc":"x"})",
                  {"US", "Los Angeles"},
                  true},
        replyCase{"Cleaned", R"({"country":" us ","city":"A&B"})", {"US", ""}, true},
        replyCase{"KeysInOtherCase", R"({"Country":"de","CITY":"Berlin"})", {"DE", "Berlin"}, true},
        replyCase{"ExactKeyWins", R"({"Country":"FR","country":"DE"})", {"DE", ""}, true},
        replyCase{"NonStringsIgnored", R"({"country":7,"city":{"name":"x"}})", {}, true},
        replyCase{"NoKeys", R"({})", {}, true},
        replyCase{"TrailingDataIgnored", "{\"country\":\"JP\"}\n<html>", {"JP", ""}, true},
        replyCase{"PaddedUpToTheLimit",
                  padded(R"({"country":"SG"})", kGeoReplyLimit + 100),
                  {"SG", ""},
                  true},
        replyCase{"ObjectPastTheLimit",
                  R"({"pad":")" + std::string(kGeoReplyLimit, 'x') + R"(","country":"SG"})",
                  {},
                  false},
        replyCase{"NotAnObject", R"(["US","Dallas"])", {}, false},
        replyCase{"NotJSON", "<html>429</html>", {}, false}, replyCase{"Empty", "", {}, false}),
    [](const testing::TestParamInfo<replyCase>& info) { return info.param.label; });

TEST(geoJsonTest, OmitsEmptyKeysAndReadsBack) {
  EXPECT_EQ(toJson(geoInfo{"US", "Dallas"}).dump(), R"({"cc":"US","city":"Dallas"})");
  EXPECT_EQ(toJson(geoInfo{"US", ""}).dump(), R"({"cc":"US"})");
  EXPECT_EQ(toJson(geoInfo{"", "Dallas"}).dump(), R"({"city":"Dallas"})");
  EXPECT_EQ(toJson(geoInfo{}).dump(), "{}");
  auto back = geoFromJson(json::parse(R"({"city":"Dallas","cc":"US","other":1})"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (geoInfo{"US", "Dallas"}));
  auto nulls = geoFromJson(json::parse(R"({"cc":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, geoInfo{});
  EXPECT_FALSE(geoFromJson(json::parse(R"({"cc":1})")));
  EXPECT_FALSE(geoFromJson(json::parse(R"([])")));
}

}  // namespace
}  // namespace tolm::split
