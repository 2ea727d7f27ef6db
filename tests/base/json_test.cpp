#include "base/json.h"

#include <gtest/gtest.h>

namespace tolm {
namespace {

TEST(Json, TextKeepsKeyOrderWithTwoSpaces) {
  json v;
  v["ssh_host"] = "my-vps";
  v["remote_port"] = 8090;
  v["a"] = json::array({1});
  EXPECT_EQ(jsonText(v), "{\n  \"ssh_host\": \"my-vps\",\n  \"remote_port\": 8090,\n  \"a\": [\n    1\n  ]\n}\n");
  EXPECT_EQ(jsonCompact(v), R"({"ssh_host":"my-vps","remote_port":8090,"a":[1]})");
}

TEST(Json, ChineseStaysReadable) {
  json v = {{"name", "香港"}};
  EXPECT_EQ(jsonCompact(v), "{\"name\":\"香港\"}");
}

TEST(Json, InvalidUTF8IsReplacedNotThrown) {
  json v = {{"name", std::string("a\xff")}};
  EXPECT_NO_THROW((void)jsonText(v));
}

TEST(Json, ParseToleratesByteOrderMark) {
  auto v = parseJson("\xEF\xBB\xBF{\"mode\":\"server\"}");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["mode"], "server");
}

TEST(Json, ParseErrorsAreValues) {
  for (const char* bad : {"", "{", "{\"a\":}", "nul", "\xEF\xBB\xBF"}) {
    EXPECT_FALSE(parseJson(bad).ok()) << bad;
  }
}

TEST(Json, DeepNestingDoesNotCrash) {
  std::string deep(100000, '[');
  EXPECT_FALSE(parseJson(deep).ok());
}

}  // namespace
}  // namespace tolm
