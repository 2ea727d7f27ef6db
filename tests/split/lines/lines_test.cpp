// The line list: built from the panel's servers or the SSH hosts, merged with
// the servers the desktop added, and kept by lineBook with the rule for a
// panel that stops answering. The panel is scripted; the clock is injected.
#include "split/lines/lines.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace tolm::split {
namespace {

using namespace std::chrono_literals;
using onboarding::addedServer;
using ssh::sshHost;
using panel::panelServer;

// The second argument becomes Hostname, which may be an address or a DNS name; some cases pad it
// with spaces on purpose.
sshHost host(std::string alias, std::string name) {
  sshHost h;
  h.Alias = std::move(alias);
  h.Hostname = std::move(name);
  return h;
}

// The smallest line a test can expect. Fields not set here keep their defaults, so a case spells
// out just what it expects beyond host and name.
splitLine line(std::string hostName, std::string name) {
  splitLine l;
  l.Host = std::move(hostName);
  l.Name = std::move(name);
  return l;
}

// ---- linesFromPanel ----

struct panelCase {
  std::string name;
  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const panelCase& c, std::ostream* os) { *os << c.name; }
  panelServer server;
  std::vector<sshHost> hosts;
  splitLine want;
};

class LinesFromPanel : public ::testing::TestWithParam<panelCase> {};

TEST_P(LinesFromPanel, BuildsLine) {
  const auto got = linesFromPanel({GetParam().server}, GetParam().hosts);
  // An assertion that ends the test, since got[0] below would be out of range on an empty result.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], GetParam().want);
}

// Online starts as true, so cases about other states have to change it. An empty alias is a server
// the panel gives no SSH alias for.
panelServer server(std::string name, std::string alias, std::string ip) {
  panelServer s;
  s.Name = std::move(name);
  s.SSHAlias = std::move(alias);
  s.IP = std::move(ip);
  s.Online = true;
  return s;
}

// Takes its argument by value, so editing a shared constant such as kTokyo changes a copy and
// leaves the other cases alone. The overloads differ in the type of the first argument.
template <class F>
panelServer with(panelServer s, F f) {
  f(s);
  return s;
}

template <class F>
splitLine with(splitLine l, F f) {
  f(l);
  return l;
}

// The order matters: "by-ip" and "late" have the same address, and the lookup by address is
// expected to take the first. The spaces around the first one check that the address is trimmed
// before it is compared.
const std::vector<sshHost> kHosts = {host("lan", "10.0.0.7"), host("tokyo", "198.51.100.1"),
                                     host("by-ip", " 203.0.113.7 "), host("late", "203.0.113.7")};

// The line expected for the server that matches the host "tokyo" by alias. Its address is public,
// so it is both shown as IP and listed in known; later cases change a field or two of it.
const splitLine kTokyo = with(line("tokyo", "东京一号"), [](splitLine& l) {
  l.Online = "yes", l.IP = "198.51.100.1", l.known = {"198.51.100.1"};
});

// Each case turns one panel server and a set of SSH hosts into one line. "Tokyo" does not match
// the host "tokyo", whose address differs as well, so the server's own alias becomes the host. An
// own alias that starts with a dash is refused, since ssh would read it as an option, and the line
// gets a reason instead of a host. OnlineUnknown leaves Online empty even though the server's
// Online flag is still true.
INSTANTIATE_TEST_SUITE_P(
    Table, LinesFromPanel,
    ::testing::Values(
        panelCase{"aliasExact", server("东京一号", "tokyo", "198.51.100.1"), kHosts, kTokyo},
        panelCase{"aliasIsCaseSensitiveThenOwnAlias",
                  server("东京一号", "Tokyo", "198.51.100.1"),
                  {host("tokyo", "192.0.2.1")},
                  with(kTokyo, [](splitLine& l) { l.Host = "Tokyo"; })},
        panelCase{"firstHostWithKnownAddress", server("面板机", "", "203.0.113.7"), kHosts,
                  with(line("by-ip", "面板机"),
                       [](splitLine& l) {
                         // The server has no alias, so the host comes from the matching address,
                         // while the name stays the panel's.
                         l.Online = "yes", l.IP = "203.0.113.7", l.known = {"203.0.113.7"};
                       })},
        panelCase{"hostAddressesFillIP",
                  with(server("双栈", "", ""),
                       [](panelServer& s) {
                         s.Host.ipv4 = " 10.1.2.3 ";  // private: not known
                         // Upper case and a written-out zero group must come out in the canonical
                         // form, 2001:db8::5.
                         s.Host.ipv6 = "2001:DB8:0::5";
                       }),
                  {},
                  with(line("", "双栈"),
                       [](splitLine& l) {
                         // The private IPv4 address is passed over for the public IPv6 one, which
                         // becomes both IP and the sole known address.
                         l.Online = "yes", l.IP = "2001:db8::5", l.known = {"2001:db8::5"};
                         l.Reason = "这台电脑还不能用 SSH 登录它";
                       })},
        panelCase{"localAddressesNotKnown",
                  with(server("本地", "", "127.0.0.1"),
                       [](panelServer& s) {
                         s.Host.ipv4 = "169.254.1.1";
                         s.Host.ipv6 = "fe80::1";
                         // A reason given by the panel takes the place of the general one expected
                         // in the case above.
                         s.Reason = "面板说还没装好";
                       }),
                  {host("lo", "127.0.0.1")},
                  with(line("", "本地"),
                       [](splitLine& l) {
                         l.Online = "yes", l.IP = "127.0.0.1", l.Reason = "面板说还没装好";
                       })},
        panelCase{
            "badOwnAliasIsNoHost",
            server("坏别名", "-oProxyCommand=x", ""),
            {},
            with(line("", "坏别名"),
                 [](splitLine& l) { l.Online = "yes", l.Reason = "这台电脑还不能用 SSH 登录它"; })},
        panelCase{"offline",
                  with(server("东京一号", "tokyo", "198.51.100.1"),
                       [](panelServer& s) { s.Online = false; }),
                  kHosts, with(kTokyo, [](splitLine& l) { l.Online = "no"; })},
        panelCase{"onlineUnknown",
                  with(server("东京一号", "tokyo", "198.51.100.1"),
                       [](panelServer& s) { s.OnlineUnknown = true; }),
                  kHosts, with(kTokyo, [](splitLine& l) { l.Online = ""; })},
        panelCase{
            "regionAndHostCity",
            with(server("东京一号", "tokyo", "198.51.100.1"),
                 [](panelServer& s) {
                   // The lower-case region is expected as "JP". It agrees with the host's country,
                   // so the city is kept and Place names the city rather than the country.
                   s.Region = "jp";
                   s.Host.country = "JP";
                   s.Host.city = "Tokyo";
                 }),
            kHosts,
            with(kTokyo, [](splitLine& l) { l.CC = "JP", l.City = "Tokyo", l.Place = "东京"; })},
        panelCase{"regionDiffersDropsCity",
                  with(server("东京一号", "tokyo", "198.51.100.1"),
                       [](panelServer& s) {
                         // The region wins over the host's country. Tokyo belongs to the country
                         // that lost, so City stays empty and Place falls back to the country's
                         // name.
                         s.Region = "US";
                         s.Host.country = "JP";
                         s.Host.city = "Tokyo";
                       }),
                  kHosts, with(kTokyo, [](splitLine& l) { l.CC = "US", l.Place = "美国"; })},
        panelCase{"hostCountryWithoutRegion",
                  with(server("东京一号", "tokyo", "198.51.100.1"),
                       [](panelServer& s) {
                         s.Host.country = "SG";
                         // Not a plausible city name, so it must reach neither City nor Place; the
                         // country, taken from the host for want of a region, is still used.
                         s.Host.city = "<b>";
                       }),
                  kHosts, with(kTokyo, [](splitLine& l) { l.CC = "SG", l.Place = "新加坡"; })}),
    [](const auto& info) { return info.param.name; });

TEST(LinesFromPanel, KeepsThePanelsOrder) {
  // The names are in neither alphabetical order nor the order of the matching hosts, so sorting by
  // either would show. The last server has no host at all and still gets its line.
  const auto got = linesFromPanel(
      {server("b", "tokyo", ""), server("a", "late", ""), server("c", "", "")}, kHosts);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Name, "b");
  EXPECT_EQ(got[1].Name, "a");
  EXPECT_EQ(got[2].Name, "c");
}

// ---- linesFromSSH ----

TEST(LinesFromSSH, UsableAliasesWithLiteralAddresses) {
  // Six hosts give four lines: the pattern "*" and the alias with a leading dash drop out.
  const auto got = linesFromSSH({host("tokyo", "203.0.113.7"), host("*", "203.0.113.8"),
                                 host("name", "vps.example"), host("v6", " 2001:DB8::2 "),
                                 host("lan", "10.0.0.7"), host("-bad", "203.0.113.9")});
  const std::vector<splitLine> want = {
      with(line("tokyo", "tokyo"),
           [](splitLine& l) { l.IP = "203.0.113.7", l.known = {"203.0.113.7"}; }),
      line("name", "name"),
      with(line("v6", "v6"), [](splitLine& l) { l.IP = "2001:db8::2", l.known = {"2001:db8::2"}; }),
      with(line("lan", "lan"), [](splitLine& l) { l.IP = "10.0.0.7", l.known = {"10.0.0.7"}; }),
  };
  EXPECT_EQ(got, want);
}

TEST(SplitLine, PageJsonOmitsEmptyOptionalKeysAndKnown) {
  splitLine l = with(line("tokyo", "东京"), [](splitLine& x) {
    x.Place = "东京", x.Online = "yes", x.IP = "203.0.113.7", x.known = {"203.0.113.7"};
  });
  // Comparing the dumped text also fixes the order of the keys. The address in known must not show
  // up as a key of its own.
  EXPECT_EQ(toJson(l).dump(),
            R"({"host":"tokyo","name":"东京","place":"东京","online":"yes","ip":"203.0.113.7"})");
  // The optional keys appear at their fixed places, cc and city before place and reason last, not
  // in the order they were set.
  l.CC = "JP", l.City = "Tokyo", l.Reason = "x";
  EXPECT_EQ(
      toJson(l).dump(),
      R"({"host":"tokyo","name":"东京","cc":"JP","city":"Tokyo","place":"东京","online":"yes","ip":"203.0.113.7","reason":"x"})");
}

// ---- withAdded ----

constexpr std::int64_t kNow = 1'800'000'000;

addedServer added(std::string alias, std::string name, std::string hostName) {
  addedServer a;
  a.Alias = std::move(alias);
  a.Name = std::move(name);
  a.Host = std::move(hostName);
  // An hour old, so the rule that counts a just-added server as online stays out of cases that do
  // not set the time themselves.
  a.Added = kNow - 3600;
  return a;
}

template <class F>
addedServer with(addedServer a, F f) {
  f(a);
  return a;
}

struct addedCase {
  std::string name;
  friend void PrintTo(const addedCase& c, std::ostream* os) { *os << c.name; }
  std::vector<splitLine> lines;
  addedServer record;
  std::vector<splitLine> want;
};

class WithAdded : public ::testing::TestWithParam<addedCase> {};

// "-x" has a host entry, so its case fails on the alias alone; "gone" is left out, so its case
// fails on the missing entry alone.
const std::vector<sshHost> kAddedHosts = {host("sg", "203.0.113.9"), host("-x", "203.0.113.10"),
                                          host("tokyo", "198.51.100.1")};

TEST_P(WithAdded, Merges) {
  EXPECT_EQ(withAdded(GetParam().lines, {GetParam().record}, kAddedHosts, kNow), GetParam().want);
}

// Online is "no" so that a case can see it turn to "yes", and City is empty so that a case can see
// it filled.
const splitLine kPanelTokyo = with(line("tokyo", "东京一号"), [](splitLine& l) {
  l.CC = "JP", l.Place = "日本", l.Online = "no", l.IP = "198.51.100.1", l.known = {"198.51.100.1"};
});

const addedServer kSG = with(added("sg", "新加坡", "203.0.113.9"), [](addedServer& a) {
  a.IPs = {"203.0.113.9"};
  a.CC = "SG";
});

// Each case merges one added record into the lines given. A record 30 seconds old turns "no" into
// "yes", while one 120 seconds old leaves the panel's word standing; an unknown state stays
// unknown even at age zero. A city is taken over if the countries agree, so Seoul in KR leaves a
// JP line as it was.
INSTANTIATE_TEST_SUITE_P(
    Table, WithAdded,
    ::testing::Values(
        addedCase{"appendsMissingLine",
                  {kPanelTokyo},
                  kSG,
                  {kPanelTokyo, with(line("sg", "新加坡"),
                                     [](splitLine& l) {
                                       // A new line takes both its address and its place from the
                                       // record; with no city, Place is the country's name.
                                       l.CC = "SG", l.Place = "新加坡", l.IP = "203.0.113.9",
                                       l.known = {"203.0.113.9"};
                                     })}},
        addedCase{"withoutHostBlockSkipped",
                  {kPanelTokyo},
                  added("gone", "没了", "203.0.113.11"),
                  {kPanelTokyo}},
        addedCase{"unusableAliasSkipped", {}, added("-x", "坏", "203.0.113.10"), {}},
        addedCase{"hostNameShownAsIP",
                  {},
                  added("sg", "新加坡", "vps.example"),
                  {with(line("sg", "新加坡"), [](splitLine& l) { l.IP = "vps.example"; })}},
        addedCase{"nameReplacesAlias",
                  {line("sg", "sg")},
                  kSG,
                  {with(line("sg", "新加坡"),
                        [](splitLine& l) {
                          // The name equalled the alias, so the record's name replaces it. The
                          // existing line gains known addresses, but its empty IP is not filled,
                          // unlike that of an appended line.
                          l.CC = "SG", l.Place = "新加坡", l.known = {"203.0.113.9"};
                        })}},
        addedCase{"panelNameKept",
                  {line("sg", "面板里的名字")},
                  kSG,
                  {with(line("sg", "面板里的名字"),
                        [](splitLine& l) {
                          // This name differs from the alias, so it counts as chosen in the panel
                          // and stays, while country and addresses are still merged.
                          l.CC = "SG", l.Place = "新加坡", l.known = {"203.0.113.9"};
                        })}},
        addedCase{"cityOfSameCountry",
                  {kPanelTokyo},
                  with(added("tokyo", "东京", "198.51.100.1"),
                       [](addedServer& a) { a.CC = "JP", a.City = "Tokyo"; }),
                  {with(kPanelTokyo, [](splitLine& l) { l.City = "Tokyo", l.Place = "东京"; })}},
        addedCase{"placeOfOtherCountryKept",
                  {kPanelTokyo},
                  with(added("tokyo", "东京", "198.51.100.1"),
                       [](addedServer& a) { a.CC = "KR", a.City = "Seoul"; }),
                  {kPanelTokyo}},
        addedCase{"justAddedCountsOnline",
                  {kPanelTokyo},
                  with(added("tokyo", "东京", "x"), [](addedServer& a) { a.Added = kNow - 30; }),
                  {with(kPanelTokyo, [](splitLine& l) { l.Online = "yes"; })}},
        addedCase{"twoMinutesLaterPanelDecides",
                  {kPanelTokyo},
                  with(added("tokyo", "东京", "x"), [](addedServer& a) { a.Added = kNow - 120; }),
                  {kPanelTokyo}},
        addedCase{"unknownStateStaysUnknown",
                  {with(kPanelTokyo, [](splitLine& l) { l.Online = ""; })},
                  with(added("tokyo", "东京", "x"), [](addedServer& a) { a.Added = kNow; }),
                  {with(kPanelTokyo, [](splitLine& l) { l.Online = ""; })}},
        addedCase{"addressesAppendedOnce",
                  {kPanelTokyo},
                  with(added("tokyo", "东京", "2001:DB8::7"),
                       [](addedServer& a) {
                         // The first address is already on the line and must not appear twice.
                         a.IPs = {"198.51.100.1", "203.0.113.20"};
                       }),
                  {with(kPanelTokyo,
                        [](splitLine& l) {
                          // Existing addresses come first, then the new ones from IPs, then the
                          // record's Host in canonical form.
                          l.known = {"198.51.100.1", "203.0.113.20", "2001:db8::7"};
                        })}}),
    [](const auto& info) { return info.param.name; });

// ---- lineBook ----

// A panel that answers from a script; an empty answer fails.
class scriptedPanel : public panel::panelSource {
 public:
  std::optional<std::vector<panelServer>> answer;
  std::string site;
  std::function<void()> during;  // runs inside servers()
  int siteCalls = 0;

  result<std::vector<panelServer>> servers(const stopSignal&) override {
    // Runs before the answer is looked at, so the hook also fires on a call that then fails.
    if (during) during();
    if (!answer) return error("面板还没有连上");
    return *answer;
  }
  std::string siteName(const stopSignal&) override {
    ++siteCalls;
    return site;
  }
  status importSSH(const stopSignal&, const std::string&, const std::string&, bool) override {
    return {};
  }
};

class LineBookTest : public ::testing::Test {
 protected:
  // The callbacks read the fixture's members when they are called, so a test can change hosts,
  // added servers or the time between two refreshes.
  lineInputs inputs() {
    return {.hosts = [this] { return hosts_; },
            .added = [this] { return added_; },
            .now = [this] { return now_; }};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& l : book_.current().first) out.push_back(l.Name);
    return out;
  }

  std::vector<sshHost> hosts_ = {host("tokyo", "198.51.100.1"), host("ssh-only", "203.0.113.3")};
  std::vector<addedServer> added_;
  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::time_point(1'800'000'000s);
  // Declared after the values its callbacks read, so they exist before the book is built and
  // outlive it.
  lineBook book_{inputs()};
  scriptedPanel panel_;
  stopSignal stop_;
};

TEST_F(LineBookTest, EmptyBeforeTheFirstRefresh) {
  EXPECT_TRUE(book_.current().first.empty());
  EXPECT_EQ(book_.current().second, "");
  EXPECT_EQ(book_.siteName(), "");
}

TEST_F(LineBookTest, WithoutPanelTheSSHHostsCount) {
  // A null panel means none is set up, which differs from a panel that fails: no stored lines come
  // into play.
  book_.refresh(stop_, nullptr);
  EXPECT_EQ(book_.current().second, "ssh");
  EXPECT_EQ(names(), (std::vector<std::string>{"tokyo", "ssh-only"}));
}

TEST_F(LineBookTest, PanelLinesAndSiteName) {
  panel_.answer = {{server("东京一号", "tokyo", "")}};
  panel_.site = "我的站点";
  book_.refresh(stop_, &panel_);
  EXPECT_EQ(book_.current().second, "panel");
  EXPECT_EQ(names(), (std::vector<std::string>{"东京一号"}));
  EXPECT_EQ(book_.siteName(), "我的站点");

  // An empty site name keeps the known one; a failed panel is not asked.
  panel_.site = "";
  book_.refresh(stop_, &panel_);
  EXPECT_EQ(book_.siteName(), "我的站点");
  panel_.answer.reset();
  book_.refresh(stop_, &panel_);
  // Three refreshes, two calls: the failed one did not ask for the name.
  EXPECT_EQ(panel_.siteCalls, 2);
}

struct keepCase {
  std::string name;
  friend void PrintTo(const keepCase& c, std::ostream* os) { *os << c.name; }
  // Time from the refresh that stored the panel's lines to the first one that fails.
  std::chrono::seconds age;
  std::string wantSrc;
  std::vector<std::string> wantNames;
};

class PanelDown : public LineBookTest, public ::testing::WithParamInterface<keepCase> {};

TEST_P(PanelDown, KeepsStoredPanelLinesForTenMinutes) {
  panel_.answer = {{server("东京一号", "tokyo", "")}};
  book_.refresh(stop_, &panel_);

  panel_.answer.reset();
  // Added after the panel's lines were stored, so its name in the result shows that the merge ran
  // again. Kept panel lines gain a second line; in the SSH list the name replaces the alias
  // "ssh-only".
  added_ = {added("ssh-only", "新加的", "203.0.113.3")};
  now_ += GetParam().age;
  book_.refresh(stop_, &panel_);
  EXPECT_EQ(book_.current().second, GetParam().wantSrc);
  // Kept lines are merged with the added servers anew.
  EXPECT_EQ(names(), GetParam().wantNames);

  // The time of the stored panel lines did not move with the kept refresh.
  now_ += 2min;
  // In the nine-minute case the stored lines are now 11 minutes old, past the limit. Had the kept
  // refresh renewed their time, they would be 2 minutes old and the source still "panel".
  book_.refresh(stop_, &panel_);
  EXPECT_EQ(book_.current().second, "ssh");
}

// The limit itself is excluded: at 599 seconds the panel's lines are kept, at 600 the SSH hosts
// take over.
INSTANTIATE_TEST_SUITE_P(
    Ages, PanelDown,
    ::testing::Values(keepCase{"nineMinutes", 9min, "panel", {"东京一号", "新加的"}},
                      keepCase{"justUnderTen", 10min - 1s, "panel", {"东京一号", "新加的"}},
                      keepCase{"tenMinutes", 10min, "ssh", {"tokyo", "新加的"}},
                      keepCase{"elevenMinutes", 11min, "ssh", {"tokyo", "新加的"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(LineBookTest, SSHLinesAreNeverKeptForAFailedPanel) {
  book_.refresh(stop_, nullptr);
  hosts_ = {host("other", "203.0.113.4")};
  now_ += 1min;
  // The panel has no answer and fails. The earlier lines are one minute old, but they came from
  // SSH, so the present hosts are read instead of keeping them.
  book_.refresh(stop_, &panel_);
  EXPECT_EQ(names(), (std::vector<std::string>{"other"}));
}

TEST_F(LineBookTest, ReadersDoNotWaitForThePanel) {
  book_.refresh(stop_, nullptr);
  bool readWhileAsking = false;
  panel_.answer = {{server("东京一号", "tokyo", "")}};
  panel_.during = [&] {
    // The readers need a thread of their own, because this hook runs inside refresh() on the
    // test's thread. The sum has no meaning; it just makes one call to each of the three readers.
    auto reader = std::async(std::launch::async, [&] {
      return book_.current().first.size() + book_.siteName().size() +
             book_.lineFor("x").Name.size();
    });
    // Ready here means that all three returned while refresh() was still waiting for the panel's
    // answer.
    readWhileAsking = reader.wait_for(30s) == std::future_status::ready;
  };
  book_.refresh(stop_, &panel_);
  EXPECT_TRUE(readWhileAsking);
}

TEST_F(LineBookTest, LineForFindsOrMakesALine) {
  panel_.answer = {{server("东京一号", "tokyo", "198.51.100.1")}};
  book_.refresh(stop_, &panel_);
  EXPECT_EQ(book_.lineFor("tokyo").Name, "东京一号");
  EXPECT_EQ(book_.lineFor("tokyo").known, (std::vector<std::string>{"198.51.100.1"}));
  // The lookup is case-sensitive, so "Tokyo" is not found and gets a fresh line with the
  // destination as both host and name, without address or state.
  EXPECT_EQ(book_.lineFor("Tokyo"), line("Tokyo", "Tokyo"));
  EXPECT_EQ(book_.lineFor("nowhere"), line("nowhere", "nowhere"));
}

TEST(SSHDest, Pattern) {
  for (const char* ok : {"tokyo", "_x", "user@host", "10.0.0.1", "h:22", "a-b.c", "9"}) {
    EXPECT_TRUE(sshDestOK(ok)) << ok;
  }
  // A leading dash would make ssh take the destination for an option. Spaces, semicolons, slashes
  // and letters outside ASCII are refused as well, and so is the empty string.
  for (const char* bad : {"", "-oProxyCommand=x", ".x", "a b", "a;b", "a/b", "东京"}) {
    EXPECT_FALSE(sshDestOK(bad)) << bad;
  }
  // The longest destination accepted is 128 characters, one first character and 127 more; 129 is
  // too long.
  EXPECT_TRUE(sshDestOK("a" + std::string(127, 'b')));
  EXPECT_FALSE(sshDestOK("a" + std::string(128, 'b')));
}

}  // namespace
}  // namespace tolm::split
