// The binding flow on the split manager. One profile is planned onto a real
// sshd and used: the system ssh probes and then carries the exit, and a real
// HTTPS what-is-my-IP service sees 127.0.0.1 inside the test's namespace.
// The other cases script the probe and look at the decisions and the edits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <sstream>
#include <thread>

#include "fixtures/https_server.h"
#include "fixtures/process.h"
#include "fixtures/socks_server.h"
#include "fixtures/wait.h"
#include "platform/platform.h"
#include "split/chrome/extconfig.h"
#include "split/config/valid.h"
#include "split/manager/flow.h"
#include "split/sshdsplitmgr.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolm::testing::Reply;
using tolm::testing::SocksOptions;
using tolm::testing::SocksServer;
using tolm::testing::SshdServer;

// Drives a split manager through plan, planView and use, and checks the outcome in its
// configuration, its snapshot and the extension's config file. A test calls startMgr with a
// starting configuration and then either leaves the real prober in place or calls script() to
// answer probes from the fixture's fields. A plan is held by the manager under its ID, which use()
// takes together with the user's confirmation. The last test skips the manager and runs probeVia
// through local SOCKS servers.
class splitFlow : public testing::sshdSplitMgr {
 protected:
  splitFlow() : sshdSplitMgr("tolm-splitflow-") {}

  // ASSERT_NO_FATAL_FAILURE is needed because a fatal assertion inside a helper only returns from
  // that helper. The state written here knows two profiles, Default (个人) and Profile 2 (工作), so
  // any other profile directory is unknown to the manager.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startServers());
    ASSERT_NO_FATAL_FAILURE(writeLocalState(
        R"({"profile":{"info_cache":{"Default":{"name":"个人"},"Profile 2":{"name":"工作"}},)"
        R"("profiles_order":["Default","Profile 2"]}})"));
  }

  // The manager is stopped before the count, so an ssh process still alive at that point is one it
  // failed to end. This runs after every test, scripted ones included.
  void TearDown() override {
    stopMgr();
    EXPECT_EQ(tolm::testing::childrenNamed("ssh"), 0);
    mgr_.reset();
  }

  // Every probe answers `scripted` (or its error) and is counted.
  void script() {
    // Needs mgr_, so it is called after startMgr. The lambda reads scripted_ and probeErr_ when a
    // probe runs, which lets a test change the answer later without calling script() again.
    mgr_->setProber([this](const stopSignal&, const std::string& host,
                           std::shared_ptr<const landingHop> landing, bool) -> result<probeResult> {
      // Counted before the error check, so a failing probe counts too.
      ++probes_;
      lastHost_ = host;
      lastLanding_ = landing != nullptr;
      if (!probeErr_.empty()) return error(probeErr_);
      return probeResult{
          .IPs = scripted_, .geo = {"SG", "Singapore"}, .at = std::chrono::system_clock::now()};
    });
  }

  // The return value is built before lk is destroyed, so the copy is taken under the lock and can
  // be read freely afterwards.
  splitConfig live() {
    auto lk = mgr_->lock();
    return mgr_->config();
  }

  // An unknown ID gives a null value. Indexing that with "state" gives null again, which equals no
  // state, so a polling loop just tries once more.
  json exitState(const std::string& id) {
    const json snap = mgr_->snapshot();
    for (const auto& e : snap["exits"]) {
      if (e["id"] == id) return e;
    }
    return nullptr;
  }

  std::atomic<int> probes_{0};
  std::string lastHost_;
  bool lastLanding_ = false;
  // Equals the expected IP of e1e1e1e1 in twoExits(), so a test that wants a changed address has
  // to assign another one.
  std::vector<std::string> scripted_{"203.0.113.5"};
  std::string probeErr_;
};

TEST_F(splitFlow, PlanThenUseBindsProfileThroughRealSshd) {
  startMgr({});
  auto p = mgr_->plan(life_, "Default", SshdServer::alias(), "");
  ASSERT_TRUE(p) << p.err().message;
  const json v = mgr_->planView(*p);
  EXPECT_EQ(v["plan"].get<std::string>().size(), 16u);
  EXPECT_EQ(v["ips"], json({"127.0.0.1"}));
  // The line is not known to the cache, so its IP is new to the user.
  EXPECT_EQ(v["confirm"], true);
  EXPECT_EQ(v["new_ip"], true);
  EXPECT_EQ(v["change"], false);
  EXPECT_EQ(v["same"], false);
  EXPECT_FALSE(v.contains("old"));
  EXPECT_TRUE(tolm::testing::eventually(
      [] { return tolm::testing::childrenNamed("ssh") == 0; }));  // the probe's forward is gone

  // The refusal does not use up the plan: the same ID is accepted right after, once confirmation
  // is passed.
  auto refused = mgr_->use(p->ID, false);
  EXPECT_EQ(refused.err.err().message, "需要先确认 IP");

  auto used = mgr_->use(p->ID, true);
  ASSERT_TRUE(used.err) << used.err.err().message;
  // Kept in a named copy because e points into it. The shorter lookups on live() below use the
  // pointer only within the same full expression, while the temporary still exists.
  const splitConfig c = live();
  const splitExit* e = c.findExit(used.exit);
  ASSERT_NE(e, nullptr);
  EXPECT_GE(e->Port, kGatePortFirst);
  EXPECT_LE(e->Port, kGatePortLast);
  EXPECT_EQ(e->Expect, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(e->Enabled);
  EXPECT_EQ(c.Bindings, (std::vector<splitBinding>{{"Default", used.exit}}));
  // use() returns before the exit is known to be connected, so its state has to be polled.
  ASSERT_TRUE(tolm::testing::eventually([&] { return exitState(used.exit)["state"] == "ok"; }))
      << exitState(used.exit).dump();

  const json snap = mgr_->snapshot();
  EXPECT_EQ(snap["profiles"][0]["exit"], used.exit);
  EXPECT_EQ(exitState(used.exit)["users"], json({"个人"}));
  // The folder name under the extension root is not known here, so it is found by listing. The
  // last entry visited is kept, and the same path is read again after the unbind.
  fs::path cfgFile;
  for (const auto& d : fs::directory_iterator(platform::extRoot()))
    cfgFile = d.path() / "config.json";
  auto ext = parseExtConfig(tolm::testing::readFile(cfgFile));
  ASSERT_TRUE(ext) << cfgFile;
  EXPECT_EQ(ext->Mode, "proxy");
  EXPECT_EQ(ext->Port, e->Port);

  // A successful use consumes the plan, so its ID now gets the same answer as one that has
  // expired.
  EXPECT_EQ(mgr_->use(p->ID, true).err.err().message, "隔得太久了，请重新选择");

  // A recheck that still sees 127.0.0.1 just reconnects.
  auto again = mgr_->planRecheck(life_, used.exit);
  ASSERT_TRUE(again) << again.err().message;
  const json rv = mgr_->planView(*again);
  // An empty plan ID means there is nothing left to pass to use(): the IP is unchanged, so no
  // confirmation is asked for.
  EXPECT_EQ(rv["plan"], "");
  EXPECT_EQ(rv["confirm"], false);
  EXPECT_EQ(rv["users"], json({"个人"}));
  EXPECT_EQ(rv["old"]["ips"], json({"127.0.0.1"}));
  ASSERT_TRUE(tolm::testing::eventually([&] { return exitState(used.exit)["state"] == "ok"; }));

  // Moving the last profile off the exit switches it off and its ssh ends.
  ASSERT_TRUE(mgr_->unbind("Default"));
  // The exit stays in the configuration and is only disabled; the binding is what disappears.
  EXPECT_FALSE(live().findExit(used.exit)->Enabled);
  EXPECT_TRUE(live().Bindings.empty());
  EXPECT_TRUE(tolm::testing::eventually([&] { return exitState(used.exit)["state"] == "off"; }));
  EXPECT_TRUE(tolm::testing::eventually([] { return tolm::testing::childrenNamed("ssh") == 0; }));
  ext = parseExtConfig(tolm::testing::readFile(cfgFile));
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->Mode, "off");
}

// Both exits start disabled although Default is bound to the first. The landing has no confirmed
// IPs, which is what makes its first use need a confirmation.
splitConfig twoExits() {
  splitConfig c;
  c.Exits = {splitExit{.ID = "e1e1e1e1",
                       .Name = "东京",
                       .Host = "tokyo",
                       .Expect = {"203.0.113.5"},
                       .Port = 18401,
                       .Enabled = false,
                       .CC = "JP"},
             splitExit{.ID = "e2e2e2e2",
                       .Name = "大阪",
                       .Host = "osaka",
                       .Expect = {"203.0.113.6"},
                       .Port = 18402,
                       .Enabled = false}};
  c.Landings = {splitLanding{
      .ID = "a1a1a1a1", .Name = "住宅一", .Addr = "192.0.2.50", .Port = 1080, .CC = "US"}};
  c.Bindings = {{"Default", "e1e1e1e1"}};
  return c;
}

// Walks one manager through the outcomes of plan() in turn. The order matters because probes_ is
// cumulative: it stays 0 while existing exits are chosen and reaches 1 with the first new server.
TEST_F(splitFlow, PlanDecisions) {
  startMgr(twoExits());
  script();

  // Onto its own exit: nothing to confirm and no probe.
  auto same = mgr_->plan(life_, "Default", "tokyo", "");
  ASSERT_TRUE(same) << same.err().message;
  json v = mgr_->planView(*same);
  EXPECT_EQ(v["same"], true);
  EXPECT_EQ(v["change"], false);
  EXPECT_EQ(v["confirm"], false);
  EXPECT_EQ(v["old"]["name"], "东京");
  EXPECT_EQ(probes_, 0);

  // A bound profile moving to another existing exit must confirm.
  auto move = mgr_->plan(life_, "Default", "osaka", "");
  ASSERT_TRUE(move);
  v = mgr_->planView(*move);
  // osaka already has an exit with expected IPs, so new_ip is false and no probe is needed.
  // Confirmation is asked for only because Default would leave e1e1e1e1.
  EXPECT_EQ(v["change"], true);
  EXPECT_EQ(v["confirm"], true);
  EXPECT_EQ(v["new_ip"], false);
  EXPECT_EQ(v["name"], "大阪");
  EXPECT_EQ(probes_, 0);

  // A new server is probed once; the probe is then served from the cache.
  auto fresh = mgr_->plan(life_, "Profile 2", "sg", "");
  ASSERT_TRUE(fresh);
  auto cached = mgr_->plan(life_, "Profile 2", "sg", "");
  ASSERT_TRUE(cached);
  EXPECT_EQ(probes_, 1);
  // The cache shares the probe, not the plan: each call to plan() gets an ID of its own.
  EXPECT_NE(fresh->ID, cached->ID);
  v = mgr_->planView(*cached);
  EXPECT_EQ(v["new_ip"], true);  // nothing is known about the line
  EXPECT_EQ(v["place"], "新加坡");
  EXPECT_EQ(v["name"], "新加坡");

  // A failed probe leaves nothing cached.
  probeErr_ = "检测出口失败：没有拿到出口 IP";
  auto failed = mgr_->plan(life_, "Profile 2", "hk", "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.err().message, probeErr_);
  EXPECT_FALSE(mgr_->cachedProbe("hk", "").first);

  // probeErr_ is still set, so a refusal that came only after probing would carry that text. The
  // messages expected here show that the profile and the host are checked first.
  for (auto [profile, host, want] :
       {std::tuple{"Profile 9", "sg", "Chrome 里没有这个用户了"},
        std::tuple{"Profile 2", "-bad", "请选择线路"}, std::tuple{"Profile 2", "", "请选择线路"}}) {
    auto r = mgr_->plan(life_, profile, host, "");
    ASSERT_FALSE(r) << profile << " " << host;
    EXPECT_EQ(r.err().message, want);
  }
}

// The IPs of a landing are confirmed per landing, not per server: once tokyo2 has been used
// through a1a1a1a1, tokyo3 through the same landing is compared with that record.
TEST_F(splitFlow, LandingIsConfirmedOnFirstUseAndKnownAfter) {
  startMgr(twoExits());
  script();
  auto first = mgr_->plan(life_, "Profile 2", "tokyo2", "a1a1a1a1");
  ASSERT_TRUE(first) << first.err().message;
  EXPECT_TRUE(lastLanding_);
  json v = mgr_->planView(*first);
  EXPECT_EQ(v["first_use"], true);
  EXPECT_EQ(v["confirm"], true);
  // With a landing the name joins server and landing, whereas the plan for a plain server above is
  // named after the place.
  EXPECT_EQ(v["name"], "tokyo2 → 住宅一");
  auto used = mgr_->use(first->ID, true);
  ASSERT_TRUE(used.err) << used.err.err().message;
  EXPECT_EQ(live().findLanding("a1a1a1a1")->Confirmed, scripted_);

  // Another server through the same landing compares with what was confirmed.
  auto second = mgr_->plan(life_, "", "tokyo3", "a1a1a1a1");
  ASSERT_TRUE(second);
  v = mgr_->planView(*second);
  EXPECT_EQ(v["first_use"], false);
  EXPECT_EQ(v["new_ip"], false);
  EXPECT_EQ(v["confirm"], false);
  auto browserExit = mgr_->use(second->ID, false);
  ASSERT_TRUE(browserExit.err) << browserExit.err.err().message;
  // The two are the initial one of Default and the one that the first plan made for Profile 2.
  EXPECT_EQ(live().Bindings.size(), 2u);  // a browser's plan binds no profile
}

TEST_F(splitFlow, PlanMadeStaleByAnotherExit) {
  startMgr(twoExits());
  script();
  auto p = mgr_->plan(life_, "Profile 2", "sg", "");
  ASSERT_TRUE(p);
  {
    // The inner block releases the lock before live() below takes it again.
    auto lk = mgr_->lock();
    ASSERT_TRUE(mgr_->mutate([](splitConfig& c) -> status {
      c.Exits.push_back({.ID = "e3e3e3e3",
                         .Name = "新加坡",
                         .Host = "sg",
                         .Expect = {"198.51.100.1"},
                         .Port = 18403});
      return {};
    }));
  }
  EXPECT_EQ(mgr_->use(p->ID, true).err.err().message, "设置刚刚有变化，请重新选择");
  EXPECT_EQ(live().Bindings.size(), 1u);

  // Two plans for one profile: the first used moves it, the other is stale.
  auto a = mgr_->plan(life_, "Default", "osaka", "");
  auto b = mgr_->plan(life_, "Default", "sg", "");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  ASSERT_TRUE(mgr_->use(a->ID, true).err);
  EXPECT_EQ(mgr_->use(b->ID, true).err.err().message, "设置刚刚有变化，请重新选择");
}

TEST_F(splitFlow, RecheckWithChangedIPNeedsConfirmation) {
  startMgr(twoExits());
  script();
  scripted_ = {"203.0.113.77"};
  auto p = mgr_->planRecheck(life_, "e1e1e1e1");
  ASSERT_TRUE(p) << p.err().message;
  EXPECT_EQ(lastHost_, "tokyo");
  const json v = mgr_->planView(*p);
  EXPECT_EQ(v["confirm"], true);
  EXPECT_EQ(v["new_ip"], true);
  EXPECT_EQ(v["users"], json({"个人"}));
  EXPECT_EQ(v["old"]["ips"], json({"203.0.113.5"}));
  auto used = mgr_->use(p->ID, true);
  ASSERT_TRUE(used.err) << used.err.err().message;
  EXPECT_EQ(used.exit, "e1e1e1e1");
  const splitConfig c = live();
  const splitExit* e = c.findExit("e1e1e1e1");
  EXPECT_EQ(e->Expect, scripted_);
  EXPECT_EQ(e->CC, "SG");
  EXPECT_EQ(mgr_->planRecheck(life_, "e9e9e9e9").err().message, "这个出口已经不存在了");
}

TEST_F(splitFlow, Renames) {
  splitConfig c = twoExits();
  // A stored name that differs from Chrome's, so that the last rename has an entry to remove.
  c.Names = {{"Profile 2", "小号"}};
  startMgr(c);
  struct renameCase {
    std::string kind, id, name, err;
  };
  // Puts "Osaka" in place first, so that the first row below collides with it in another case.
  ASSERT_TRUE(mgr_->rename("exit", "e2e2e2e2", "Osaka"));
  for (const auto& tc : std::vector<renameCase>{
           {"exit", "e1e1e1e1", "OSAKA", "「OSAKA」已经用过了，换一个名称"},
           {"exit", "e1e1e1e1", "  ", ""},  // cleanName's own message
           {"exit", "e9e9e9e9", "新", "已经不存在了，请刷新"},
           {"route", "e1e1e1e1", "新", "已经不存在了，请刷新"},
           {"profile", "Profile 9", "新", "Chrome 里没有这个用户了"},
       }) {
    auto st = mgr_->rename(tc.kind, tc.id, tc.name);
    ASSERT_FALSE(st) << tc.kind << " " << tc.name;
    // An empty err still requires a failure; only the wording is left open.
    if (!tc.err.empty()) {
      EXPECT_EQ(st.err().message, tc.err);
    }
  }
  // An exit does not collide with itself, and the surrounding blanks are trimmed before the name
  // is stored.
  ASSERT_TRUE(mgr_->rename("exit", "e2e2e2e2", " osaka "));  // its own name in another case
  EXPECT_EQ(live().findExit("e2e2e2e2")->Name, "osaka");
  ASSERT_TRUE(mgr_->rename("landing", "a1a1a1a1", "家里"));
  EXPECT_EQ(live().findLanding("a1a1a1a1")->Name, "家里");

  ASSERT_TRUE(mgr_->rename("profile", "Default", "主号"));
  EXPECT_EQ(mgr_->profileNames()["Default"], "主号");
  // Once trimmed this equals the name in Chrome's own state, so the override for Profile 2 is
  // dropped instead of stored, and only Default's remains in Names.
  ASSERT_TRUE(mgr_->renameProfile("Profile 2", " 工作 "));  // Chrome's own name
  EXPECT_EQ(live().Names, (std::map<std::string, std::string>{{"Default", "主号"}}));
  EXPECT_EQ(mgr_->profileNames()["Profile 2"], "工作");
}

// A landing that shows another IPv4 address per connection cannot be held to
// an expected IP; a server alone may show several addresses.
TEST_F(splitFlow, ProbeViaRefusesAChangingLanding) {
  // first takes the place of the local SOCKS port that a forward would provide, and landing that
  // of the residential proxy behind it.
  SocksServer first{SocksOptions{.auth = false}};
  SocksServer landing{SocksOptions{.auth = false}};
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(landing.start());
  const auto ld =
      std::make_shared<const landingHop>(landingHop{.Host = "127.0.0.1", .Port = landing.port()});
  struct probeCase {
    std::string ip4, any;
    bool viaLanding;
    std::vector<std::string> ips;
    std::string err;
  };
  // Each row gives the answers of two lookups. Two different IPv4 addresses are refused through a
  // landing but both kept for a server alone; two equal ones collapse to a single entry; an IPv4
  // and an IPv6 address together are accepted even through a landing.
  for (const auto& tc : std::vector<probeCase>{
           {"198.51.100.7",
            "198.51.100.8",
            true,
            {},
            "这个住宅 IP 每次连接都在变，请换成固定 IP 的"},
           {"198.51.100.7", "198.51.100.8", false, {"198.51.100.7", "198.51.100.8"}, ""},
           {"198.51.100.7", "198.51.100.7", true, {"198.51.100.7"}, ""},
           {"198.51.100.7", "2001:db8::7", true, {"198.51.100.7", "2001:db8::7"}, ""},
       }) {
    web_.inject("/ip4", Reply{.body = tc.ip4});
    web_.inject("/any", Reply{.body = tc.any});
    // Without a landing the pointer stays null and the probe leaves directly from the first
    // server.
    auto hop = std::make_shared<const socksHop>(
        socksHop{.Addr = "127.0.0.1:" + std::to_string(first.port()),
                 .Landing = tc.viaLanding ? ld : nullptr});
    auto r = io_.run(probeVia(life_, hop, false), 60s);
    if (!tc.err.empty()) {
      ASSERT_FALSE(r) << tc.ip4 << " " << tc.any;
      EXPECT_EQ(r.err().message, tc.err);
      continue;
    }
    ASSERT_TRUE(r) << r.err().message;
    EXPECT_EQ(r->IPs, tc.ips);
    EXPECT_TRUE(r->geo.CC.empty());  // no location asked for
  }
}

}  // namespace
}  // namespace tolm::split
