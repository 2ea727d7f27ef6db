/*
 * Checks how exits and landings are cleaned or refused against a split configuration, and which
 * local port is picked for an exit. Two of the three suites run their table rows against a fresh
 * sampleConfig() through expectCleanedOrRefused, which compares the outcome with the cleaned value
 * or the full refusal text. The third builds a config from ports alone and hands pickPort a probe
 * that records what it was asked. The rows of the first two lean on the IDs, names, ports and
 * stored password in sampleConfig, so a change there alters what they test.
 */
#include "split/config/valid.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tolm::split {
namespace {

splitConfig sampleConfig() {
  splitConfig c;
  // The first exit is disabled and has a landing and a place, the second is enabled with neither.
  // The port 18401 of e1111111 is what ExistingExitKeepsItsPortAndGivenFlag expects back after
  // giving 18499, and the name of e2222222 is the one RenameOntoAnotherExit runs into.
  c.Exits = {
      {.ID = "e1111111",
       .Name = "Tokyo",
       .Host = "tokyo",
       .Expect = {"1.1.1.1"},
       .Port = 18401,
       .Enabled = false,
       .Landing = "l1111111",
       .CC = "JP",
       .City = "Tokyo"},
      {.ID = "e2222222",
       .Name = "东京",
       .Host = "tk2",
       .Expect = {"2.2.2.2"},
       .Port = 18402,
       .Enabled = true},
  };
  // l1111111 has a user and a stored password, so edits can show when ENC1 is kept and when it is
  // dropped; l2222222 has neither, so adding a user to it finds no old password to fall back on.
  // CC, IPs and Checked are set on the first, yet the rows that edit it expect a result without
  // them.
  c.Landings = {
      {.ID = "l1111111",
       .Name = "住宅一",
       .Addr = "198.51.100.1",
       .Port = 1080,
       .User = "u",
       .PassEnc = "ENC1",
       .CC = "US",
       .IPs = {"198.51.100.9"},
       .Checked = 1700000000},
      {.ID = "l2222222", .Name = "Home", .Addr = "proxy.example", .Port = 1080},
  };
  return c;
}

// Leaves ID empty, which makes validateExit treat the exit as new. Port, flag and landing keep
// their defaults.
splitExit newExit(std::string name, std::string host, std::vector<std::string> expect) {
  return {.Name = std::move(name), .Host = std::move(host), .Expect = std::move(expect)};
}

// Turns the exit into an edit of the stored one with that ID. It takes and returns the exit by
// value so that calls can nest inside a table row, as in LandingCheckedBeforeID.
splitExit withID(splitExit e, std::string id) {
  e.ID = std::move(id);
  return e;
}

splitExit withLanding(splitExit e, std::string landing) {
  e.Landing = std::move(landing);
  return e;
}

// Validation leaves the config as it was and gives either `want` or the
// refusal `err`.
template <class Validate, class T>
void expectCleanedOrRefused(Validate validate, const T& want, const std::string& err) {
  splitConfig cfg = sampleConfig();
  // The lambdas passed in below take the config by non-const reference, so the compiler would not
  // stop a write; comparing with this copy is what reveals one.
  const splitConfig before = cfg;
  auto got = validate(cfg);
  // Stands before the branch so that it covers refusals as well as accepted input, and is an
  // EXPECT so that the outcome is still checked when it fails.
  EXPECT_EQ(cfg, before);
  // An empty err selects the accepted path. A refusal row never has its want read, which is why
  // those rows can leave it as {}.
  if (err.empty()) {
    // ASSERT returns from this function on failure, so *got is read only when there is a value.
    // The text after << is evaluated only on failure, so err() is not called on an accepted
    // result.
    ASSERT_TRUE(got) << got.err().message;
    EXPECT_EQ(*got, want);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.err().message, err);
  }
}

// The label becomes part of the test's name, so GoogleTest needs it to be unique within the suite
// and made of letters, digits and underscores only.
struct exitCase {
  std::string label;
  splitExit in;
  splitExit want;  // when err is empty
  std::string err;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// exitCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const exitCase& c, std::ostream* os) {
  *os << c.label;
}

class validateExitTest : public testing::TestWithParam<exitCase> {};

// What happens to the port and the flag depends on the ID. A new exit given 18450 and false comes
// out with 0 and true, so neither input counts. A stored exit given 18499 and false gets its
// stored 18401 back but keeps the given flag. CC and City come from the input in both cases: the
// edit of e1111111 gives none and expects none, although JP and Tokyo are stored.
TEST_P(validateExitTest, CleansOrRefuses) {
  const auto& c = GetParam();
  expectCleanedOrRefused([&](splitConfig& cfg) { return validateExit(cfg, c.in); }, c.want, c.err);
}

// One h and 127 x make 128 characters, the longest host accepted here; HostTooLong appends one
// more and is refused at 129.
const std::string kHost128 = "h" + std::string(127, 'x');

INSTANTIATE_TEST_SUITE_P(
    Exits, validateExitTest,
    testing::Values(
        exitCase{"NewExitIsCleanedAndEnabled",
                 {.Name = " Osaka ",
                  .Host = " osaka\t",
                  .Expect = {"1.1.1.1 2.2.2.2", "3.3.3.9/24"},
                  .Port = 18450,
                  .Enabled = false,
                  .CC = "JP",
                  .City = "Osaka"},
                 {.Name = "Osaka",
                  .Host = "osaka",
                  .Expect = {"1.1.1.1", "2.2.2.2", "3.3.3.0/24"},
                  .Port = 0,
                  .Enabled = true,
                  .CC = "JP",
                  .City = "Osaka"},
                 ""},
        exitCase{"ExistingExitKeepsItsPortAndGivenFlag",
                 {.ID = "e1111111",
                  .Name = "Tokyo",
                  .Host = "tokyo",
                  .Expect = {"1.1.1.1"},
                  .Port = 18499,
                  .Enabled = false,
                  .Landing = "l2222222"},
                 {.ID = "e1111111",
                  .Name = "Tokyo",
                  .Host = "tokyo",
                  .Expect = {"1.1.1.1"},
                  .Port = 18401,
                  .Enabled = false,
                  .Landing = "l2222222"},
                 ""},
        exitCase{"RenameInCaseOnlyOfItself",
                 withID(newExit("TOKYO", "tokyo", {"1.1.1.1"}), "e1111111"),
                 {.ID = "e1111111",
                  .Name = "TOKYO",
                  .Host = "tokyo",
                  .Expect = {"1.1.1.1"},
                  .Port = 18401},
                 ""},
        exitCase{
            "HostWithUserAndPort",
            newExit("x", "root@203.0.113.5:22", {"1.1.1.1"}),
            {.Name = "x", .Host = "root@203.0.113.5:22", .Expect = {"1.1.1.1"}, .Enabled = true},
            ""},
        exitCase{"HostOf128Characters",
                 newExit("x", kHost128, {"1.1.1.1"}),
                 {.Name = "x", .Host = kHost128, .Expect = {"1.1.1.1"}, .Enabled = true},
                 ""},
        exitCase{"UnderscoreFirst",
                 newExit("x", "_h", {"1.1.1.1"}),
                 {.Name = "x", .Host = "_h", .Expect = {"1.1.1.1"}, .Enabled = true},
                 ""},
        exitCase{"EmptyName", newExit(" ", "", {}), {}, "名称不能为空"},
        exitCase{"EmptyHost", newExit("x", "  ", {"1.1.1.1"}), {}, "请选择线路"},
        exitCase{"HostLooksLikeAnOption",
                 newExit("x", "-oProxyCommand=sh", {"1.1.1.1"}),
                 {},
                 "请选择线路"},
        exitCase{"HostWithBlank", newExit("x", "my host", {"1.1.1.1"}), {}, "请选择线路"},
        exitCase{"HostWithSlash", newExit("x", "a/b", {"1.1.1.1"}), {}, "请选择线路"},
        exitCase{"HostTooLong", newExit("x", kHost128 + "x", {"1.1.1.1"}), {}, "请选择线路"},
        exitCase{"HostCheckedBeforeExpect", newExit("x", "", {"bad"}), {}, "请选择线路"},
        exitCase{"NoExpect", newExit("x", "h", {}), {}, "没有可以核对的出口 IP"},
        exitCase{"BadExpect",
                 newExit("x", "h", {"1.1.1.1", "1.2.3"}),
                 {},
                 "「1.2.3」不是有效的 IP 地址"},
        exitCase{"ExpectJoinedAcrossEntries",
                 newExit("x", "h",
                         {"1.1.1.1", "1.1.1.2", "1.1.1.3", "1.1.1.4", "1.1.1.5", "1.1.1.6",
                          "1.1.1.7", "1.1.1.8 1.1.1.9"}),
                 {},
                 "预期出口最多 8 个"},
        exitCase{"MissingLanding",
                 withLanding(newExit("x", "h", {"1.1.1.1"}), "l9999999"),
                 {},
                 "这个住宅 IP 已经不存在了，请重新选择"},
        exitCase{"LandingCheckedBeforeID",
                 withID(withLanding(newExit("x", "h", {"1.1.1.1"}), "l9999999"), "e9999999"),
                 {},
                 "这个住宅 IP 已经不存在了，请重新选择"},
        exitCase{"MissingExit",
                 withID(newExit("Tokyo", "h", {"1.1.1.1"}), "e9999999"),
                 {},
                 "这个出口已经不存在了，请刷新"},
        exitCase{"NewExitWithTakenName",
                 newExit(" tokyo ", "h", {"1.1.1.1"}),
                 {},
                 "已经有一个叫「tokyo」的出口了"},
        exitCase{"RenameOntoAnotherExit",
                 withID(newExit("东京", "h", {"1.1.1.1"}), "e1111111"),
                 {},
                 "已经有一个叫「东京」的出口了"}),
    [](const testing::TestParamInfo<exitCase>& info) { return info.param.label; });

// The input is spread over loose fields because validateLanding takes the password itself, while
// the splitLanding it returns carries PassEnc.
struct landingCase {
  std::string label;
  // An empty id means a new landing; another value has to match a stored landing, or the row is
  // refused as with l9999999.
  std::string id, name, addr;
  int port;
  // The password given here does not reach the result. NewWithPassword expects no PassEnc, and an
  // edit with the password "new" still expects the old ENC1, so a caller has to put the new one in
  // place itself.
  std::string user, password;
  splitLanding want;  // when err is empty
  std::string err;
};

void PrintTo(const landingCase& c, std::ostream* os) {
  *os << c.label;
}

class validateLandingTest : public testing::TestWithParam<landingCase> {};

// An empty password has three meanings. With a user and a stored password it keeps the stored one,
// so l1111111 stays at ENC1. With no user it leaves PassEnc empty, even where one was stored. With
// a user but nothing stored it is refused, for a new landing and for l2222222 alike. The user is
// trimmed first, so " " counts as no user.
TEST_P(validateLandingTest, CleansOrRefuses) {
  const auto& c = GetParam();
  expectCleanedOrRefused(
      [&](splitConfig& cfg) {
        return validateLanding(cfg, c.id, c.name, c.addr, c.port, c.user, c.password);
      },
      c.want, c.err);
}

// The character takes three bytes in UTF-8, so 85 of them would be exactly 255 bytes and 86 is the
// smallest count over the limit. A check that counted characters would let this through.
const std::string kHan86 = [] {
  std::string s;
  for (int i = 0; i < 86; ++i) s += "密";
  return s;
}();
// 126 + 1 + 126 = 253 characters, the longest address accepted; HostOf254 appends a c and is
// refused.
const std::string kName253 = std::string(126, 'a') + "." + std::string(126, 'b');

// EmptyName also has a bad address and port 0, so the name is checked first. Brackets around an
// address are dropped, however many, so [[::1]] becomes ::1, while " [] " leaves nothing and is
// refused. A port behind the brackets is refused too, not cut off. Names are compared after
// trimming and without regard to case, which makes " home " clash with Home, but a landing does
// not clash with itself, so l2222222 may become HOME. The ports accepted at the edges are 1 and
// 65535.
INSTANTIATE_TEST_SUITE_P(
    Landings, validateLandingTest,
    testing::Values(
        landingCase{"NewWithPassword",
                    "",
                    " HK家宽 ",
                    " 203.0.113.9 ",
                    1080,
                    " bob ",
                    "pw",
                    {.Name = "HK家宽", .Addr = "203.0.113.9", .Port = 1080, .User = "bob"},
                    ""},
        landingCase{"NewWithoutUser",
                    "",
                    "x",
                    "proxy.example.com",
                    65535,
                    "",
                    "",
                    {.Name = "x", .Addr = "proxy.example.com", .Port = 65535},
                    ""},
        landingCase{"BracketsDropped",
                    "",
                    "x",
                    " [2001:db8::1] ",
                    1,
                    "",
                    "",
                    {.Name = "x", .Addr = "2001:db8::1", .Port = 1},
                    ""},
        landingCase{"EveryBracketDropped",
                    "",
                    "x",
                    "[[::1]]",
                    1,
                    "",
                    "",
                    {.Name = "x", .Addr = "::1", .Port = 1},
                    ""},
        landingCase{
            "OneLetterHost", "", "x", "a", 1, "", "", {.Name = "x", .Addr = "a", .Port = 1}, ""},
        landingCase{"HostOf253",
                    "",
                    "x",
                    kName253,
                    1,
                    "",
                    "",
                    {.Name = "x", .Addr = kName253, .Port = 1},
                    ""},
        landingCase{"EditKeepsStoredPassword",
                    "l1111111",
                    "住宅一",
                    "198.51.100.1",
                    1080,
                    "u",
                    "",
                    {.ID = "l1111111",
                     .Name = "住宅一",
                     .Addr = "198.51.100.1",
                     .Port = 1080,
                     .User = "u",
                     .PassEnc = "ENC1"},
                    ""},
        landingCase{"EditWithNewPasswordKeepsOldUntilReplaced",
                    "l1111111",
                    "住宅一",
                    "h",
                    1080,
                    "other",
                    "new",
                    {.ID = "l1111111",
                     .Name = "住宅一",
                     .Addr = "h",
                     .Port = 1080,
                     .User = "other",
                     .PassEnc = "ENC1"},
                    ""},
        landingCase{"ClearingUserClearsPassword",
                    "l1111111",
                    "住宅一",
                    "h",
                    1080,
                    " ",
                    "",
                    {.ID = "l1111111", .Name = "住宅一", .Addr = "h", .Port = 1080},
                    ""},
        landingCase{"RenameInCaseOnlyOfItself",
                    "l2222222",
                    "HOME",
                    "h",
                    1080,
                    "",
                    "",
                    {.ID = "l2222222", .Name = "HOME", .Addr = "h", .Port = 1080},
                    ""},
        landingCase{"LongestUserAndPassword",
                    "",
                    "x",
                    "h",
                    1,
                    std::string(255, 'u'),
                    std::string(255, 'p'),
                    {.Name = "x", .Addr = "h", .Port = 1, .User = std::string(255, 'u')},
                    ""},
        landingCase{"EmptyName", "", "", "bad addr", 0, "", "", {}, "名称不能为空"},
        landingCase{"SchemePrefix",
                    "",
                    "x",
                    "socks5://1.2.3.4",
                    1080,
                    "",
                    "",
                    {},
                    "地址只填 IP 或域名，不要带 socks5:// 和端口"},
        landingCase{"PortBehind",
                    "",
                    "x",
                    "1.2.3.4:1080",
                    1080,
                    "",
                    "",
                    {},
                    "地址只填 IP 或域名，不要带 socks5:// 和端口"},
        landingCase{"BracketedWithPort",
                    "",
                    "x",
                    "[::1]:1080",
                    1080,
                    "",
                    "",
                    {},
                    "地址只填 IP 或域名，不要带 socks5:// 和端口"},
        landingCase{"EmptyAddress",
                    "",
                    "x",
                    " [] ",
                    1080,
                    "",
                    "",
                    {},
                    "地址只填 IP 或域名，不要带 socks5:// 和端口"},
        landingCase{"HyphenFirst",
                    "",
                    "x",
                    "-a.com",
                    1080,
                    "",
                    "",
                    {},
                    "地址只填 IP 或域名，不要带 socks5:// 和端口"},
        landingCase{"HyphenLast",
                    "",
                    "x",
                    "a.com-",
                    1080,
                    "",
                    "",
                    {},
                    "地址只填 IP 或域名，不要带 socks5:// 和端口"},
        landingCase{"HostOf254",
                    "",
                    "x",
                    kName253 + "c",
                    1080,
                    "",
                    "",
                    {},
                    "地址只填 IP 或域名，不要带 socks5:// 和端口"},
        landingCase{"Zone",
                    "",
                    "x",
                    "fe80::1%eth0",
                    1080,
                    "",
                    "",
                    {},
                    "地址只填 IP 或域名，不要带 socks5:// 和端口"},
        landingCase{"PortZero", "", "x", "h", 0, "", "", {}, "端口应在 1–65535 之间"},
        landingCase{"PortTooHigh", "", "x", "h", 65536, "", "", {}, "端口应在 1–65535 之间"},
        landingCase{"UserTooLong",
                    "",
                    "x",
                    "h",
                    1,
                    std::string(256, 'u'),
                    "p",
                    {},
                    "用户名和密码最长 255 字节"},
        landingCase{"PasswordTooLong",
                    "",
                    "x",
                    "h",
                    1,
                    "u",
                    std::string(256, 'p'),
                    {},
                    "用户名和密码最长 255 字节"},
        // 86 Chinese characters are 258 bytes.
        landingCase{
            "PasswordLengthInBytes", "", "x", "h", 1, "u", kHan86, {}, "用户名和密码最长 255 字节"},
        landingCase{"MissingLanding",
                    "l9999999",
                    "x",
                    "h",
                    1,
                    "",
                    "",
                    {},
                    "这个住宅 IP 已经不存在了，请刷新"},
        landingCase{"PasswordWithoutUser", "", "x", "h", 1, "", "pw", {}, "填了密码就要填用户名"},
        landingCase{"NewUserWithoutPassword", "", "x", "h", 1, "bob", "", {}, "请填写密码"},
        landingCase{
            "EditAddsUserWithoutPassword", "l2222222", "Home", "h", 1, "bob", "", {}, "请填写密码"},
        landingCase{"NewWithTakenName",
                    "",
                    " home ",
                    "h",
                    1,
                    "",
                    "",
                    {},
                    "已经有一个叫「home」的住宅 IP 了"},
        landingCase{"RenameOntoAnother",
                    "l2222222",
                    "住宅一",
                    "h",
                    1,
                    "",
                    "",
                    {},
                    "已经有一个叫「住宅一」的住宅 IP 了"}),
    [](const testing::TestParamInfo<landingCase>& info) { return info.param.label; });

// held fills the config and busy answers the probe, which keeps the two reasons for passing over a
// port apart.
struct portCase {
  std::string label;
  std::vector<int> held;  // ports of exits
  std::set<int> busy;     // ports other programs hold
  int want;               // 0: no port left
};

void PrintTo(const portCase& c, std::ostream* os) {
  *os << c.label;
}

class pickPortTest : public testing::TestWithParam<portCase> {};

// Both ends are included: range(18401, 18498) gives 98 ports and leaves just 18499 of the 99 in
// the range. A from above to gives an empty list.
std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int p = from; p <= to; ++p) out.push_back(p);
  return out;
}

std::set<int> rangeSet(int from, int to) {
  // Needs a name because begin() and end() must come from the same vector; two calls to range
  // would give iterators into different ones.
  auto v = range(from, to);
  return {v.begin(), v.end()};
}

TEST_P(pickPortTest, PicksTheLowestFreePort) {
  const auto& c = GetParam();
  splitConfig cfg;
  for (int p : c.held) cfg.Exits.push_back({.ID = "e" + std::to_string(p), .Port = p});
  std::vector<int> probed;
  // Records each port before answering, so the checks after the call can see what pickPort asked
  // and not only what it returned. The captured references are good for this call only, which is
  // enough because the list is read once pickPort is back.
  auto free = [&](int port) {
    probed.push_back(port);
    return !c.busy.contains(port);
  };
  auto got = pickPort(cfg, free);
  // Runs whether or not a port was found. Ports outside the range must not be probed, and a port
  // held by an exit must be passed over without asking, since the config already rules it out.
  for (int p : probed) {
    EXPECT_GE(p, kGatePortFirst);
    EXPECT_LE(p, kGatePortLast);
    EXPECT_EQ(std::count(c.held.begin(), c.held.end(), p), 0) << "probed a held port " << p;
  }
  if (c.want != 0) {
    ASSERT_TRUE(got) << got.err().message;
    EXPECT_EQ(*got, c.want);
  } else {
    ASSERT_FALSE(got);
    // The range is written out in this text and in the table below, so a change to kGatePortFirst
    // or kGatePortLast has to be carried over to both.
    EXPECT_EQ(got.err().message, "本机端口 18401–18499 都被占用了");
  }
}

// An exit with port 0 takes nothing from the range: with 0 and 18401 held the answer is 18402. A
// busy 18400 has no effect as it lies below the first port. GapAmongHeld shows that the lowest
// free port wins, not the one after the highest held. HeldAndBusy splits the range into 50 held
// and 49 busy ports, 99 together, so neither group alone explains the refusal.
INSTANTIATE_TEST_SUITE_P(
    Ports, pickPortTest,
    testing::Values(portCase{"Empty", {}, {}, 18401},
                    portCase{"NotBelowTheRange", {}, {18400}, 18401},
                    portCase{"AfterHeld", {18401, 18402}, {}, 18403},
                    portCase{"GapAmongHeld", {18401, 18403}, {}, 18402},
                    portCase{"DisabledAndUnassignedExits", {0, 18401}, {}, 18402},
                    portCase{"BusyIsSkipped", {18401}, {18402, 18403}, 18404},
                    portCase{"LastPort", range(18401, 18498), {}, 18499},
                    portCase{"AllHeld", range(18401, 18499), {}, 0},
                    portCase{"AllBusy", {}, rangeSet(18401, 18499), 0},
                    portCase{"HeldAndBusy", range(18401, 18450), rangeSet(18451, 18499), 0}),
    [](const testing::TestParamInfo<portCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tolm::split
