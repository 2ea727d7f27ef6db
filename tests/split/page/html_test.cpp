// The split page's start-up data and the filling of its markers.
#include "split/page/html.h"

#include <gtest/gtest.h>

#include <string>

namespace tolm::split {
namespace {

// Follows the page's start-up values into its HTML: splitPageData gathers them, scriptSafeJson
// writes them as text that can stand inside a script element, and fillSplitPage puts that text and
// the add-server script where the markers are. splitPageFor is checked last, on the page built
// into the program.
TEST(scriptSafeJson, NoValueCanEndTheScript) {
  struct tc {
    json in;
    std::string out;
  };
  for (const auto& c : std::vector<tc>{
           {json{{"site", "</script><b>&amp;"}},
            R"({"site":"\u003c/script\u003e\u003cb\u003e\u0026amp;"})"},
           {json{{"a<b", 1}}, R"({"a\u003cb":1})"},
           {json{{"site", "东京 \"x\""}}, R"({"site":"东京 \"x\""})"},
           {json{{"site", std::string("bad \xff")}}, "{\"site\":\"bad \xEF\xBF\xBD\"}"},
       }) {
    // The failure text needs the replace handler too: by default dump() throws on the "\xff" case,
    // which is not valid UTF-8.
    EXPECT_EQ(scriptSafeJson(c.in), c.out)
        << c.in.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

TEST(fillSplitPage, ReplacesFirstMarkersOnly) {
  const std::string page =
      "<script>const DATA = /*DATA*/null;</script><!--ADDSERVER--> /*DATA*/null <!--ADDSERVER-->";
  const std::string out = fillSplitPage(page, "addServer();\n", json{{"site", "<!--ADDSERVER-->"}});
  EXPECT_EQ(out,
            "<script>const DATA = {\"site\":\"\\u003c!--ADDSERVER--\\u003e\"};</script>"
            "<script>\naddServer();\n</script> /*DATA*/null <!--ADDSERVER-->");
}

TEST(splitPageData, CarriesEveryArgumentAndVersion) {
  const json d = splitPageData("windows", true, false, true, "dark", "我的站");
  EXPECT_EQ(d["platform"], "windows");
  EXPECT_EQ(d["nav"], true);
  EXPECT_EQ(d["add"], false);
  EXPECT_EQ(d["record"], true);
  EXPECT_EQ(d["theme"], "dark");
  EXPECT_EQ(d["site"], "我的站");
  EXPECT_EQ(d["version"], "1.7.0");
  // The font is optional; padded base64 has a length divisible by four.
  if (d.contains("font")) {
    EXPECT_EQ(d["font"].get<std::string>().size() % 4, 0u);
  }
}

TEST(splitPageFor, FillsTheCarriedPage) {
  const std::string html = splitPageFor("windows", true, true, false, "light", "a&b");
  if (html.empty()) GTEST_SKIP() << "this build carries no split page";
  EXPECT_EQ(html.find("/*DATA*/null"), std::string::npos);
  EXPECT_EQ(html.find("<!--ADDSERVER-->"), std::string::npos);
  EXPECT_NE(html.find(R"("site":"a\u0026b")"), std::string::npos);
}

}  // namespace
}  // namespace tolm::split
