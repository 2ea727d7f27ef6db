// The parsers of pasted proxy lines: every accepted form and every message,
// then the rules over a whole pasted text.
#include "split/lines/proxy.h"

#include <gtest/gtest.h>

namespace tolm::split {
namespace {

// One line and what it parses to: the proxy, or the error's text.
struct lineCase {
  std::string name;
  friend void PrintTo(const lineCase& c, std::ostream* os) { *os << c.name; }
  std::string line;
  proxyLine want;  // Line stays 0
  std::string err;
};

class ParseProxyLine : public ::testing::TestWithParam<lineCase> {};

TEST_P(ParseProxyLine, Parses) {
  const lineCase& c = GetParam();
  auto got = parseProxyLine(c.line);
  if (!c.err.empty()) {
    ASSERT_FALSE(got) << got->Host;
    EXPECT_EQ(got.err().message, c.err);
    return;
  }
  ASSERT_TRUE(got) << got.err().message;
  EXPECT_EQ(*got, c.want);
}

proxyLine px(std::string host, int port, std::string user = "", std::string pass = "") {
  return {0, std::move(host), port, std::move(user), std::move(pass)};
}

const std::string kLong(256, 'u');

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseProxyLine,
    ::testing::Values(
        lineCase{"colonForm", "203.0.113.5:1080:alice:pw", px("203.0.113.5", 1080, "alice", "pw")},
        lineCase{"atForm", "alice:pw@203.0.113.5:1080", px("203.0.113.5", 1080, "alice", "pw")},
        lineCase{"schemeWithSlash", "socks5://alice:pw@203.0.113.5:1080/",
                 px("203.0.113.5", 1080, "alice", "pw")},
        lineCase{"schemeSocks", "SOCKS://203.0.113.5:1080", px("203.0.113.5", 1080)},
        lineCase{"schemeSocks5h", "socks5h://proxy.example.com:1080",
                 px("proxy.example.com", 1080)},
        lineCase{"schemeColonForm", "socks5://203.0.113.5:1080:alice:pw",
                 px("203.0.113.5", 1080, "alice", "pw")},
        lineCase{"plainAddress", "203.0.113.5:1080", px("203.0.113.5", 1080)},
        lineCase{"hostName", "res-1.proxy.example:65535", px("res-1.proxy.example", 65535)},
        lineCase{"colonFormPasswordKeepsColons", "203.0.113.5:1080:alice:p:w:@x",
                 px("203.0.113.5", 1080, "alice", "p:w:@x")},
        lineCase{"atFormPasswordKeepsColons", "alice:p:w@203.0.113.5:1080",
                 px("203.0.113.5", 1080, "alice", "p:w")},
        // An undotted first field with a port-like second one and a valid
        // address after the last @ is a user, not a host.
        lineCase{"numericPasswordAtForm", "alice:1234:x@203.0.113.5:1080",
                 px("203.0.113.5", 1080, "alice", "1234:x")},
        // A dotted first field stays the colon form's host.
        lineCase{"dottedHostColonForm", "203.0.113.5:1080:alice:pw@198.51.100.1:99",
                 px("203.0.113.5", 1080, "alice", "pw@198.51.100.1:99")},
        lineCase{"ipv6Colon", "[2001:db8::1]:1080:alice:pw",
                 px("2001:db8::1", 1080, "alice", "pw")},
        lineCase{"ipv6At", "alice:pw@[2001:db8::1]:1080", px("2001:db8::1", 1080, "alice", "pw")},
        lineCase{"ipv6Plain", "[2001:db8::1]:1080", px("2001:db8::1", 1080)},
        lineCase{"twoEmptyFields", "203.0.113.5:1080::", px("203.0.113.5", 1080)},
        lineCase{"emptyCredentialsAt", ":@203.0.113.5:1080", px("203.0.113.5", 1080)},
        lineCase{"percentDecodedBehindScheme", "socks5://al%40ce:p%3Aw@203.0.113.5:1080",
                 px("203.0.113.5", 1080, "al@ce", "p:w")},
        lineCase{"noDecodingWithoutScheme", "al%40ce:pw@203.0.113.5:1080",
                 px("203.0.113.5", 1080, "al%40ce", "pw")},
        lineCase{"badEscapeStaysAsWritten", "socks5://al%zz:pw@203.0.113.5:1080",
                 px("203.0.113.5", 1080, "al%zz", "pw")},
        lineCase{"maxCredentials", "203.0.113.5:1080:" + std::string(255, 'u') + ":p",
                 px("203.0.113.5", 1080, std::string(255, 'u'), "p")}));

INSTANTIATE_TEST_SUITE_P(
    Messages, ParseProxyLine,
    ::testing::Values(
        lineCase{"http", "http://203.0.113.5:8080", {}, "这是 HTTP 代理，只支持 SOCKS5"},
        lineCase{"https", "HTTPS://203.0.113.5:8080", {}, "这是 HTTP 代理，只支持 SOCKS5"},
        lineCase{"otherScheme", "socks4://203.0.113.5:1080", {}, "开头不认识，只支持 socks5://"},
        lineCase{"blank",
                 "203.0.113.5:1080 203.0.113.6:1080",
                 {},
                 "中间有空格，一行只放一个，用冒号隔开"},
        lineCase{"tab", "203.0.113.5:1080:alice:p\tw", {}, "中间有空格，一行只放一个，用冒号隔开"},
        lineCase{"userWithoutPassword", "203.0.113.5:1080:alice", {}, "只有用户名，缺少密码"},
        lineCase{"userWithoutPasswordColon", "203.0.113.5:1080:alice:", {}, "只有用户名，缺少密码"},
        lineCase{"atUserWithoutColon", "alice@203.0.113.5:1080", {}, "只有用户名，缺少密码"},
        lineCase{"passwordWithoutUser", "203.0.113.5:1080::pw", {}, "缺少用户名"},
        lineCase{"tooLong", "203.0.113.5:1080:" + kLong + ":p", {}, "用户名或密码太长"},
        lineCase{"tooLongAt", "u:" + kLong + "@203.0.113.5:1080", {}, "用户名或密码太长"},
        // A pasted line of any length is judged without deep recursion.
        lineCase{"hugePassword",
                 "203.0.113.5:1080:u:" + std::string(1 << 20, 'p'),
                 {},
                 "用户名或密码太长"},
        lineCase{
            "hugeHost", "a" + std::string(1 << 20, 'b') + ":1080", {}, "地址不对，应为 IP 或域名"},
        lineCase{"noPort", "203.0.113.5", {}, "缺少端口，应为「地址:端口:用户名:密码」"},
        lineCase{"ipv6WithoutBrackets",
                 "2001:db8::1",
                 {},
                 "IPv6 地址要加方括号，例如 [2001:db8::1]:1080"},
        lineCase{"badBracket", "[2001:db8::1", {}, "地址不对"},
        lineCase{"bracketedName", "[proxy.example]:1080", {}, "地址不对"},
        lineCase{"bracketWithoutPort", "[2001:db8::1]", {}, "地址不对"},
        lineCase{"badName", "-proxy.example:1080", {}, "地址不对，应为 IP 或域名"},
        lineCase{"underscoreName", "my_proxy:1080", {}, "地址不对，应为 IP 或域名"},
        lineCase{"portZero", "203.0.113.5:0", {}, "端口不对，应为 1–65535 的数字"},
        lineCase{"portTooBig", "203.0.113.5:65536", {}, "端口不对，应为 1–65535 的数字"},
        lineCase{"portSigned", "203.0.113.5:+80", {}, "端口不对，应为 1–65535 的数字"},
        lineCase{"bracketPortBad", "[2001:db8::1]:x", {}, "端口不对，应为 1–65535 的数字"},
        lineCase{"atAddressError",
                 "alice:pw@203.0.113.5",
                 {},
                 "缺少端口，应为「地址:端口:用户名:密码」"}));

// proxyHostPort on its own: what the two forms return.
TEST(ProxyHostPort, SplitsBothForms) {
  struct tc {
    std::string text, host;
    int port;
  };
  for (const auto& c : std::vector<tc>{{"proxy.example:1", "proxy.example", 1},
                                       {"[::ffff:203.0.113.5]:1080", "::ffff:203.0.113.5", 1080},
                                       {"203.0.113.5:01080", "203.0.113.5", 1080}}) {
    auto got = proxyHostPort(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.err().message;
    EXPECT_EQ(got->host, c.host) << c.text;
    EXPECT_EQ(got->port, c.port) << c.text;
  }
}

std::string numbered(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "203.0.113.5:" + std::to_string(1000 + i) + "\n";
  return text;
}

TEST(ParseProxyLines, NumbersEveryPieceAndSkipsBlankAndComments) {
  const auto got =
      parseProxyLines("\xEF\xBB\xBF# my proxies\n\n  203.0.113.5:1080:a:b\r\n\t\nbad\n#x\n[::1]:9");
  ASSERT_EQ(got.ok.size(), 2u);
  EXPECT_EQ(got.ok[0], (proxyLine{3, "203.0.113.5", 1080, "a", "b"}));
  EXPECT_EQ(got.ok[1], (proxyLine{7, "::1", 9, "", ""}));
  ASSERT_EQ(got.bad.size(), 1u);
  EXPECT_EQ(got.bad[0], (proxyLineErr{5, "缺少端口，应为「地址:端口:用户名:密码」"}));
}

TEST(ParseProxyLines, DropsRepeatsByHostIgnoringCasePortAndUser) {
  const auto got = parseProxyLines(
      "Proxy.Example:1080:alice:one\n"
      "alice:two@proxy.example:1080\n"  // same key: the first stays
      "proxy.example:1080:bob:x\n"      // another user
      "proxy.example:1081:alice:x\n");  // another port
  ASSERT_EQ(got.ok.size(), 3u);
  EXPECT_EQ(got.ok[0], (proxyLine{1, "Proxy.Example", 1080, "alice", "one"}));
  EXPECT_EQ(got.ok[1].Line, 3);
  EXPECT_EQ(got.ok[2].Line, 4);
  EXPECT_TRUE(got.bad.empty());
}

TEST(ParseProxyLines, StopsAfterFiftyEntries) {
  // Rejected lines count; a dropped repeat does not.
  std::string text =
      "bad\n203.0.113.5:1001\n" + numbered(49) + "\n\n" + "203.0.113.5:9999\nworse\n";
  const auto got = parseProxyLines(text);
  EXPECT_EQ(got.ok.size(), 49u);
  ASSERT_EQ(got.bad.size(), 2u);
  EXPECT_EQ(got.bad[0], (proxyLineErr{1, "缺少端口，应为「地址:端口:用户名:密码」"}));
  // Line 1 bad, 2..51 the proxies (line 3 repeats line 2), 52 and 53 blank.
  EXPECT_EQ(got.bad[1], (proxyLineErr{54, "一次最多 50 行，后面的请分批粘贴"}));
}

TEST(ParseProxyLines, FiftyValidLinesFitExactly) {
  const auto got = parseProxyLines(numbered(50));
  EXPECT_EQ(got.ok.size(), 50u);
  EXPECT_TRUE(got.bad.empty());
}

TEST(ProxyResult, JsonLeavesOutEmptyKeys) {
  EXPECT_EQ(toJson(proxyResult{.Line = 3, .Msg = "缺少用户名"}).dump(),
            R"({"line":3,"ok":false,"msg":"缺少用户名"})");
  EXPECT_EQ(
      toJson(proxyResult{.Line = 1,
                         .OK = true,
                         .ID = "0a1b2c3d",
                         .Name = "日本住宅",
                         .CC = "JP",
                         .Place = "日本",
                         .IPs = {"203.0.113.5"}})
          .dump(),
      R"({"line":1,"ok":true,"id":"0a1b2c3d","name":"日本住宅","cc":"JP","place":"日本","ips":["203.0.113.5"]})");
}

}  // namespace
}  // namespace tolm::split
