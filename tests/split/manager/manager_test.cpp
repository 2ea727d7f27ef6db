// The split manager over a throw-away data folder and a fake Chrome user
// data folder. Every exit here is disabled, so the runners only hold their
// gates and report "off"; no ssh is started.
#include "split/manager/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <thread>

#include "fixtures/ports.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "panel/panelsource.h"
#include "split/nettest.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolm::testing::ScopedEnv;
using tolm::testing::TempDir;

// An upper limit on waiting for a launched process to end after shutdown, so a passing test
// returns as soon as it does.
constexpr auto kBound = 20s;

// Polls `pred` until it holds or the bound passes.

bool canListen(int port) {
  // The answer comes from a real bind on a private io_context that is never run. The acceptor
  // closes when the function returns, so a free port is free again for the caller.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor ln(io);
  const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"),
                                          static_cast<std::uint16_t>(port));
  // The overloads that take an error code turn a refusal into a false answer instead of an
  // exception, and the first failing step skips the ones after it.
  boost::system::error_code ec;
  ln.open(at.protocol(), ec);
  // Without this option, leftovers of connections a gate has just closed could make a released
  // port look taken. On Linux a port that still has a listener refuses the bind all the same.
  if (!ec) ln.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) ln.bind(at, ec);
  return !ec;
}

// The three profiles differ in what a displayed name can come from: Default has a name and an
// account, Profile 3 has a name that cfg_ overrides, and Profile 5 has an empty name, which leaves
// just its directory.
std::string localState() {
  return R"({"profile":{"info_cache":{)"
         R"("Default":{"name":"个人","gaia_name":"Li Lei","user_name":"lilei@example.com"},)"
         R"("Profile 3":{"name":"工作","gaia_name":"","user_name":""},)"
         R"("Profile 5":{"name":"","gaia_name":"","user_name":""}},)"
         R"("profiles_order":["Default","Profile 3","Profile 5"]}})";
}

// Fixture in two stages. SetUp prepares the folders, the environment and cfg_ but starts nothing,
// so a test can still change cfg_; start() then writes it to disk and builds the manager from
// there.
class splitMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path the joins below would give relative paths such as "data", and the test
    // would write into the working directory.
    ASSERT_FALSE(tmp_.path().empty());
    // These must be set before start(), which checks that the configuration path resolves inside
    // the temporary folder. A list builds each entry in place and does not move it later.
    env_.emplace_back("LOCALAPPDATA", (tmp_.path() / "data").string());
    env_.emplace_back("HOME", (tmp_.path() / "home").string());
    env_.emplace_back("TOLM_CHROME_USER_DATA", (tmp_.path() / "chrome").string());
    fs::create_directories(tmp_.path() / "chrome");
    ASSERT_TRUE(tolm::testing::writeFile(tmp_.path() / "chrome" / "Local State", localState()));

    // Exit with no landing and two users, the Default profile and the browser, so it cannot be
    // deleted while either still points at it.
    splitExit e1{.ID = "e1e1e1e1",
                 .Name = "东京",
                 .Host = "tokyo",
                 .Expect = {"203.0.113.7"},
                 .Port = tolm::testing::freePort(),
                 .Enabled = false,
                 .CC = "JP",
                 .City = "Tokyo"};
    splitExit e2{.ID = "e2e2e2e2",
                 .Name = "洛杉矶",
                 .Host = "la",
                 .Expect = {"198.51.100.0/24"},
                 .Port = tolm::testing::freePort(),
                 .Enabled = false,
                 .Landing = "a1a1a1a1"};
    // The spare exit: no profile or browser uses it, and it is the sole exit on landing a2a2a2a2.
    // The deletion tests depend on both facts.
    splitExit e3{.ID = "e3e3e3e3",
                 .Name = "闲置",
                 .Host = "spare",
                 .Expect = {"192.0.2.1"},
                 .Port = tolm::testing::freePort(),
                 .Enabled = false,
                 .Landing = "a2a2a2a2"};
    cfg_.Exits = {e1, e2, e3};
    // The first landing has an IPv6 address, which the snapshot must put in brackets before the
    // port, and is filled in completely. The second has a host name and no IPs, which must show as
    // null.
    cfg_.Landings = {
        splitLanding{.ID = "a1a1a1a1",
                     .Name = "住宅一",
                     .Addr = "2001:db8::5",
                     .Port = 1080,
                     .User = "u",
                     .PassEnc = "secret",
                     .CC = "US",
                     .IPs = {"198.51.100.9"},
                     .Confirmed = {"198.51.100.9"},
                     .Checked = 1735600000},
        splitLanding{.ID = "a2a2a2a2", .Name = "住宅二", .Addr = "proxy.example", .Port = 9000}};
    cfg_.Bindings = {{"Default", "e1e1e1e1"}, {"Profile 3", "e2e2e2e2"}};
    // The name ends in a full-width capital letter, so the duplicate-name case can offer the
    // full-width small one and show that folding goes beyond ASCII.
    cfg_.Browsers = {{"b1b1b1b1", "浏览器Ａ", "e1e1e1e1"}};
    // Overrides the name Chrome holds for this directory, so the snapshot should say 小号 and not
    // 工作.
    cfg_.Names = {{"Profile 3", "小号"}};
  }

  void TearDown() override {
    // The manager is null if SetUp stopped early or the test let go of it. Shutdown has to come
    // before the reset because dropping this pointer need not destroy the manager: a running job
    // can keep it alive.
    if (mgr_) mgr_->shutdown();
    mgr_.reset();
  }

  fs::path cfgPath() const { return tmp_.path() / "data" / "TolmVPS" / "split.json"; }

  void start(bool save = true) {
    // Checked before anything is written, so a path that ignored the environment set above cannot
    // lead to a real configuration being overwritten.
    ASSERT_EQ(splitConfigPath(), cfgPath());
    if (save) {
      ASSERT_TRUE(saveSplitConfig(cfgPath(), cfg_));
    }
    // The file has to be in place by now, because the manager takes its starting configuration
    // from it. With save set to false it meets whatever the test left there.
    mgr_ = newSplitMgr(life_, io_.ioc().get_executor());
  }

  std::string fileText() const { return tolm::testing::readFile(cfgPath()); }

  // Looks an exit up by ID so that tests need not rely on its position; an ID the snapshot lacks
  // gives JSON null.
  json exitObj(const json& snap, const std::string& id) {
    for (const auto& e : snap["exits"]) {
      if (e["id"] == id) return e;
    }
    return nullptr;
  }

  // Every runner has reported "off".
  bool allOff() {
    // One snapshot serves the whole loop, so the exits are judged at the same moment. The hint is
    // required too, because "off" alone can also be seen on an exit that has no runner, as after
    // shutdown.
    const json s = mgr_->snapshot();
    for (const auto& e : s["exits"]) {
      if (e["state"] != "off" || e["hint"].get<std::string>().empty()) return false;
    }
    return true;
  }

  splitConfig live() {
    // The copy is made under the lock and can be compared after it is released. Tests that already
    // hold the lock call config() directly instead of this helper.
    auto lk = mgr_->lock();
    return mgr_->config();
  }

  // Members are destroyed in reverse order, so the manager pointer goes first, then the I/O
  // harness and the stop signal it was built with, and the temporary folder last.
  TempDir tmp_;
  std::list<ScopedEnv> env_;
  splitConfig cfg_;
  stopSignal life_;
  testing::ioHarness io_;
  std::shared_ptr<splitMgr> mgr_;
};

TEST_F(splitMgrTest, SnapshotCarriesEveryKey) {
  start();
  // The msg texts checked below come from the runners, which report some time after start()
  // returns.
  ASSERT_TRUE(tolm::testing::eventually([&] { return allOff(); }));
  const json s = mgr_->snapshot();

  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  // Sorting makes this a check of the exact set of keys, whatever order the object keeps. Adding a
  // key to the snapshot means adding it here.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"autostart", "browsers", "cfg_err", "chrome_err", "exits",
                                      "landings", "lines", "lines_src", "now", "order", "profiles",
                                      "profiles_err", "site", "ssh_err"}));
  EXPECT_EQ(s["cfg_err"], "");
  EXPECT_EQ(s["profiles_err"], "");
  // An order that was never set is null, while the empty list of lines on the next row is an
  // array; the two must not be mixed up.
  EXPECT_TRUE(s["order"].is_null());
  EXPECT_EQ(s["lines"], json::array());
  EXPECT_EQ(s["autostart"], false);
  // The clock moves between runs, so this is just a lower bound in Unix seconds that rules out
  // zero or an unset value.
  EXPECT_GT(s["now"].get<std::int64_t>(), 1700000000);

  ASSERT_EQ(s["exits"].size(), 3u);
  EXPECT_EQ(s["exits"][0]["id"], "e1e1e1e1");
  EXPECT_EQ(s["exits"][2]["id"], "e3e3e3e3");
  const json e1 = exitObj(s, "e1e1e1e1");
  EXPECT_EQ(e1["name"], "东京");
  EXPECT_EQ(e1["host"], "tokyo");
  EXPECT_EQ(e1["port"], cfg_.Exits[0].Port);
  EXPECT_EQ(e1["enabled"], false);
  EXPECT_EQ(e1["msg"], "出口已停用");
  // No check has run on a disabled exit, so its addresses are null. The users of an exit nobody
  // uses are an empty array instead.
  EXPECT_TRUE(e1["ips"].is_null());
  EXPECT_EQ(e1["expect"], json({"203.0.113.7"}));
  EXPECT_EQ(e1["cc"], "JP");
  EXPECT_EQ(e1["place"], cfg_.Exits[0].place());
  EXPECT_EQ(e1["landing"], "");
  EXPECT_EQ(e1["landing_name"], "");
  // Profiles come before browsers, each under its displayed name: Default is bound to this exit
  // and so is the browser.
  EXPECT_EQ(e1["users"], json({"个人", "浏览器Ａ"}));
  const json e2 = exitObj(s, "e2e2e2e2");
  EXPECT_EQ(e2["landing_name"], "住宅一");
  EXPECT_EQ(e2["users"], json({"小号"}));
  EXPECT_EQ(exitObj(s, "e3e3e3e3")["users"], json::array());

  ASSERT_EQ(s["landings"].size(), 2u);
  const json l1 = s["landings"][0];
  // Comparing the whole object also proves what is left out: the landing's user name and password
  // would make it unequal if they ever reached the snapshot.
  EXPECT_EQ(l1, (json{{"id", "a1a1a1a1"},
                      {"name", "住宅一"},
                      {"addr", "[2001:db8::5]:1080"},
                      {"cc", "US"},
                      {"place", cfg_.Landings[0].place()},
                      {"ips", {"198.51.100.9"}},
                      {"checked", 1735600000},
                      {"used", {"小号"}}}));
  EXPECT_EQ(s["landings"][1]["addr"], "proxy.example:9000");
  EXPECT_TRUE(s["landings"][1]["ips"].is_null());

  ASSERT_EQ(s["profiles"].size(), 3u);
  const json p0 = s["profiles"][0];
  EXPECT_EQ(p0["dir"], "Default");
  EXPECT_EQ(p0["name"], "个人");
  EXPECT_EQ(p0["chrome_name"], "个人");
  EXPECT_EQ(p0["account"], "Li Lei");
  EXPECT_EQ(p0["email"], "lilei@example.com");
  EXPECT_EQ(p0["exit"], "e1e1e1e1");
  EXPECT_EQ(p0["ext_alive"], false);
  EXPECT_EQ(p0["ext_others"], json::array());
  EXPECT_FALSE(p0["ext_folder"].get<std::string>().empty());
  // ext_folder must be the last component of ext_dir, so the two cannot drift apart.
  EXPECT_EQ(fs::path(p0["ext_dir"].get<std::string>()).filename(),
            p0["ext_folder"].get<std::string>());
  for (const char* k : {"state", "ext"}) EXPECT_TRUE(p0[k].is_string()) << k;
  // The displayed name is taken from the configured Names first, then from Chrome, and finally
  // from the directory, as Profile 5 shows below.
  EXPECT_EQ(s["profiles"][1]["name"], "小号");
  EXPECT_EQ(s["profiles"][1]["exit"], "e2e2e2e2");
  EXPECT_EQ(s["profiles"][2]["name"], "Profile 5");
  EXPECT_EQ(s["profiles"][2]["exit"], "");

  EXPECT_EQ(
      s["browsers"],
      (json::array(
          {{{"id", "b1b1b1b1"}, {"name", "浏览器Ａ"}, {"exit", "e1e1e1e1"}, {"running", false}}})));
}

TEST_F(splitMgrTest, HelloMakesTheExtensionAlive) {
  start();
  // Only the profile named in the call may become alive; Profile 3 stays false although it is
  // bound to an exit as well.
  mgr_->hello("Default", "e1e1e1e1");
  const json s = mgr_->snapshot();
  EXPECT_EQ(s["profiles"][0]["ext_alive"], true);
  EXPECT_EQ(s["profiles"][1]["ext_alive"], false);
}

TEST_F(splitMgrTest, MutateWorksOnWhatTheFileWouldHold) {
  start();
  // mutate() expects its caller to hold this lock. Keeping it for the whole test also lets
  // config() be read directly, with no other edit in between.
  auto lk = mgr_->lock();
  // Bytes that are not UTF-8 live in memory but are replaced in the file.
  ASSERT_TRUE(mgr_->mutate([](splitConfig& c) -> status {
    c.Names["Profile 5"] = "坏\xff";
    return {};
  }));
  const splitConfig before = mgr_->config();
  auto loaded = loadSplitConfig(cfgPath());
  ASSERT_TRUE(loaded);
  // The single byte FF comes back as the three bytes EF BF BD, the UTF-8 form of the replacement
  // character U+FFFD, so memory and file now differ.
  ASSERT_EQ(loaded->Names["Profile 5"], "坏\xEF\xBF\xBD");
  auto st = mgr_->mutate([&](splitConfig& c) -> status {
    // The callback gets a draft equal to what the file reads back as, not the copy in memory that
    // still has the raw byte.
    EXPECT_EQ(c, *loaded);
    c.Exits[0].Name = "改了";
    c.Bindings.clear();
    // Returning an error discards the draft, so neither the new name nor the cleared bindings
    // reach memory or the file.
    return error("不要");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.err().message, "不要");
  // A refused edit does not even tidy memory: the raw byte from the first edit is still there.
  EXPECT_EQ(mgr_->config(), before);
  EXPECT_EQ(loadSplitConfig(cfgPath()).value(), *loaded);

  ASSERT_TRUE(mgr_->mutate([](splitConfig& c) -> status {
    c.Exits[0].Name = "改了";
    return {};
  }));
  EXPECT_EQ(mgr_->config().Exits[0].Name, "改了");
  // The accepted edit replaces memory with the draft, and with it the raw byte goes away, so both
  // sides are equal again.
  EXPECT_EQ(loadSplitConfig(cfgPath()).value(), mgr_->config());
}

TEST_F(splitMgrTest, FailedSaveChangesNothing) {
  start();
  auto lk = mgr_->lock();
  const splitConfig before = mgr_->config();
  // A folder where the file should be: the atomic replace cannot succeed.
  fs::remove(cfgPath());
  // The child folder keeps split.json from being an empty directory, which a rename could replace
  // on some systems.
  fs::create_directories(cfgPath() / "x");
  EXPECT_FALSE(mgr_->mutate([](splitConfig& c) -> status {
    c.Exits.clear();
    return {};
  }));
  // Memory may change only after the save has succeeded; otherwise the manager would run on exits
  // that the file does not match.
  EXPECT_EQ(mgr_->config(), before);
}

struct editCase {
  std::string name;
  std::function<status(splitMgr&)> edit;
  std::string want;
};

// Every refused edit answers its text and leaves memory and file alone.
TEST_F(splitMgrTest, RefusedEditsAnswerTheirText) {
  // With an order already stored, a refused setOrder that still replaced or cleared it would show
  // up in the comparisons below.
  cfg_.Order = {"Default"};
  start();
  // A long-lived process stands in for the browser's Chrome.
  ASSERT_TRUE(mgr_->browsers().launch("b1b1b1b1", "/bin/sleep", {"600"}));
  // Holding the run record here lets the test ask about the process after the manager has shut
  // down.
  const auto run = mgr_->browsers().find("b1b1b1b1");
  ASSERT_TRUE(run);
  EXPECT_EQ(mgr_->snapshot()["browsers"][0]["running"], true);
  // The IDs ffffffff and cccccccc are well formed but absent, so they reach the lookup and get a
  // "no longer exists" text. B1B1B1B1 and b1b1 fail the format check and get the parameter error
  // instead.
  const std::vector<editCase> cases = {
      {"exit used by a profile and a browser", [](splitMgr& m) { return m.deleteExit("e1e1e1e1"); },
       "个人、浏览器Ａ 还在用这个出口，请先给它换一个"},
      {"exit gone", [](splitMgr& m) { return m.deleteExit("ffffffff"); }, "这个出口已经不存在了"},
      {"landing used", [](splitMgr& m) { return m.deleteLanding("a1a1a1a1"); },
       "小号 还在用这个住宅 IP，请先给它换一个"},
      {"landing gone", [](splitMgr& m) { return m.deleteLanding("ffffffff"); },
       "这个住宅 IP 已经不存在了"},
      {"switch a missing exit", [](splitMgr& m) { return m.setExit("ffffffff", true); },
       "这个出口已经不存在了"},
      {"order with a repeat",
       [](splitMgr& m) {
         // One repeated entry refuses the whole list; it is not stored with the repeat dropped.
         return m.setOrder({"Default", "Profile 3", "Default"});
       },
       "参数无效"},
      {"order with a slash", [](splitMgr& m) { return m.setOrder({"Profile/3"}); }, "参数无效"},
      {"order with dots only", [](splitMgr& m) { return m.setOrder({".."}); }, "参数无效"},
      {"browser on no exit", [](splitMgr& m) { return m.saveBrowser("", "新的", "ffffffff"); },
       "请选择出口"},
      {"browser gone", [](splitMgr& m) { return m.saveBrowser("cccccccc", "", "e1e1e1e1"); },
       "这个独立环境已经不存在了"},
      {"browser name taken under case folding",
       [](splitMgr& m) { return m.saveBrowser("", " 浏览器ａ ", "e1e1e1e1"); },
       "已经有一个叫「浏览器ａ」的独立环境了"},
      {"running browser moved",
       [](splitMgr& m) { return m.saveBrowser("b1b1b1b1", "", "e3e3e3e3"); },
       "请先关闭这个独立环境再换出口"},
      {"running browser deleted", [](splitMgr& m) { return m.deleteBrowser("b1b1b1b1", true); },
       "请先关闭这个独立环境"},
      {"browser ID not hex", [](splitMgr& m) { return m.deleteBrowser("B1B1B1B1", false); },
       "参数无效"},
      {"browser ID too short", [](splitMgr& m) { return m.deleteBrowser("b1b1", false); },
       "参数无效"},
      {"deleted browser gone", [](splitMgr& m) { return m.deleteBrowser("cccccccc", false); },
       "这个独立环境已经不存在了"},
  };
  // The baseline is taken once, before the loop, so a change made by one case would also fail the
  // cases after it.
  const std::string text = fileText();
  const splitConfig before = live();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = c.edit(*mgr_);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.err().message, c.want);
    EXPECT_EQ(fileText(), text);
    EXPECT_EQ(live(), before);
  }
  // The refused move and deletion must not have stopped the running process; it ends with the
  // shutdown below.
  EXPECT_FALSE(run->done.stopped());
  // The same exit again is no move.
  EXPECT_TRUE(mgr_->saveBrowser("b1b1b1b1", "", "e1e1e1e1"));
  mgr_->shutdown();
  EXPECT_TRUE(run->done.waitFor(kBound));
}

TEST_F(splitMgrTest, DamagedFileRefusesEveryEdit) {
  fs::create_directories(cfgPath().parent_path());
  const std::string damaged = R"({"exits": [ {"id": "e1e1e1e1", )";
  ASSERT_TRUE(tolm::testing::writeFile(cfgPath(), damaged));
  start(false);
  const json s = mgr_->snapshot();
  // The full text is kept because each refused edit must answer exactly this. Only a fragment of
  // it is fixed here.
  const std::string cfgErr = s["cfg_err"];
  ASSERT_NE(cfgErr.find("格式不对"), std::string::npos) << cfgErr;
  EXPECT_EQ(s["exits"], json::array());
  EXPECT_EQ(s["landings"], json::array());
  EXPECT_EQ(s["browsers"], json::array());
  // Profiles are read from Chrome's own data, so they are still listed while the configuration
  // cannot be read, just without an exit.
  ASSERT_EQ(s["profiles"].size(), 3u);
  for (const auto& p : s["profiles"]) EXPECT_EQ(p["exit"], "");

  // The edits include an empty order and a mutate() that changes nothing, since even those would
  // write the file and destroy what is left in it.
  const std::vector<std::function<status(splitMgr&)>> edits = {
      [](splitMgr& m) { return m.setOrder({"Default"}); },
      [](splitMgr& m) { return m.setOrder({}); },
      [](splitMgr& m) { return m.deleteExit("e1e1e1e1"); },
      [](splitMgr& m) { return m.deleteLanding("a1a1a1a1"); },
      [](splitMgr& m) { return m.saveBrowser("", "新的", "e1e1e1e1"); },
      [](splitMgr& m) { return m.deleteBrowser("b1b1b1b1", false); },
      [](splitMgr& m) {
        // mutate() is called here directly, so the lambda takes the lock itself, which the other
        // edits leave to the manager.
        auto lk = m.lock();
        return m.mutate([](splitConfig&) -> status { return {}; });
      },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    SCOPED_TRACE(i);
    auto st = edits[i](*mgr_);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.err().message, cfgErr);
  }
  // The damaged text stays byte for byte, so its content can still be recovered by hand.
  EXPECT_EQ(tolm::testing::readFile(cfgPath()), damaged);
}

TEST_F(splitMgrTest, DeletingALandingTakesItsUnusedExits) {
  start();
  // Once the runners have reported, their gates are bound; checked earlier, the port could still
  // look free.
  ASSERT_TRUE(tolm::testing::eventually([&] { return allOff(); }));
  const int port = cfg_.Exits[2].Port;
  EXPECT_FALSE(canListen(port));  // the runner holds its gate
  ASSERT_TRUE(mgr_->deleteLanding("a2a2a2a2"));
  const splitConfig c = live();
  EXPECT_EQ(c.findLanding("a2a2a2a2"), nullptr);
  EXPECT_EQ(c.findExit("e3e3e3e3"), nullptr);
  EXPECT_EQ(c.Exits.size(), 2u);
  EXPECT_EQ(loadSplitConfig(cfgPath()).value(), c);
  // The edit can return before the runner has let go of its gate, hence the polling.
  EXPECT_TRUE(tolm::testing::eventually([&] { return canListen(port); }));
}

TEST_F(splitMgrTest, DeletingAnExitKeepsItsLanding) {
  start();
  ASSERT_TRUE(mgr_->deleteExit("e3e3e3e3"));
  const splitConfig c = live();
  EXPECT_EQ(c.findExit("e3e3e3e3"), nullptr);
  // Deletion cascades one way: removing a landing takes its unused exits, but removing the last
  // exit on a landing leaves the landing.
  EXPECT_NE(c.findLanding("a2a2a2a2"), nullptr);
  EXPECT_EQ(c.Exits[0].ID, "e1e1e1e1");
  EXPECT_EQ(c.Exits[1].ID, "e2e2e2e2");
  EXPECT_TRUE(tolm::testing::eventually([&] { return canListen(cfg_.Exits[2].Port); }));
}

TEST_F(splitMgrTest, SetExitWritesOnlyAChange) {
  start();
  ASSERT_TRUE(tolm::testing::eventually([&] { return allOff(); }));
  // The text alone would miss a rewrite with the same content; the time stamp catches it.
  const auto stamp = fs::last_write_time(cfgPath());
  const std::string text = fileText();
  // No value leaves the switch as it is, and false matches what is stored, so both calls succeed
  // without a save.
  EXPECT_TRUE(mgr_->setExit("e1e1e1e1", std::nullopt));
  EXPECT_TRUE(mgr_->setExit("e1e1e1e1", false));
  EXPECT_EQ(fileText(), text);
  EXPECT_EQ(fs::last_write_time(cfgPath()), stamp);
  EXPECT_TRUE(tolm::testing::eventually([&] { return allOff(); }));
}

TEST_F(splitMgrTest, OrderIsStoredAsGiven) {
  start();
  // Directories Chrome does not list are accepted, as are spaces, inner dots and underscores. Only
  // the form of a name is checked, not whether the profile exists.
  ASSERT_TRUE(mgr_->setOrder({"Profile 5", "Default", "Guest Profile", "Work.Stuff_2"}));
  EXPECT_EQ(mgr_->snapshot()["order"],
            json({"Profile 5", "Default", "Guest Profile", "Work.Stuff_2"}));
  EXPECT_EQ(loadSplitConfig(cfgPath()).value().Order, live().Order);
  // An empty order is how a stored one is cleared, and the snapshot goes back to null.
  ASSERT_TRUE(mgr_->setOrder({}));
  EXPECT_TRUE(mgr_->snapshot()["order"].is_null());
}

TEST_F(splitMgrTest, NewBrowsersGetFreeNames) {
  start();
  // An empty ID asks for a new browser. A name of blanks counts as no name and gets the default
  // one.
  ASSERT_TRUE(mgr_->saveBrowser("", "  ", "e3e3e3e3"));
  ASSERT_TRUE(mgr_->saveBrowser("", "", "e3e3e3e3"));
  // Twenty-five characters are too many for a name, and the refused call must not leave an entry:
  // one browser from cfg_ plus three created here makes the four below.
  EXPECT_FALSE(mgr_->saveBrowser("", std::string(25, 'x'), "e3e3e3e3"));
  ASSERT_TRUE(mgr_->saveBrowser("", " 旅行 ", "e3e3e3e3"));
  const splitConfig c = live();
  ASSERT_EQ(c.Browsers.size(), 4u);
  EXPECT_EQ(c.Browsers[1].Name, "独立环境");
  // The default name was taken by the first call, so the second gets the number 2 added.
  EXPECT_EQ(c.Browsers[2].Name, "独立环境 2");
  EXPECT_EQ(c.Browsers[3].Name, "旅行");
  for (const auto& b : c.Browsers) EXPECT_EQ(b.ID.size(), 8u);
  EXPECT_NE(c.Browsers[1].ID, c.Browsers[2].ID);
  EXPECT_EQ(loadSplitConfig(cfgPath()).value(), c);
}

TEST_F(splitMgrTest, BrowserLeavingAnExitSwitchesItOff) {
  cfg_.Exits[0].Enabled = true;
  cfg_.Exits[0].Landing = "deadbeef";  // a missing landing: the runner waits in "error", no ssh
  // Drops the Default binding, which leaves the browser as the only user of e1e1e1e1.
  cfg_.Bindings = {{"Profile 3", "e2e2e2e2"}};
  start();
  // For an existing ID the call moves the browser to another exit and ignores the name, as the
  // unchanged name below shows.
  ASSERT_TRUE(mgr_->saveBrowser("b1b1b1b1", "改名无效", "e3e3e3e3"));
  splitConfig c = live();
  // The browser was the last user, so its move switches the old exit off in the same edit. The
  // runner's state follows later and is polled.
  EXPECT_FALSE(c.findExit("e1e1e1e1")->Enabled);
  EXPECT_EQ(c.Browsers[0].Exit, "e3e3e3e3");
  EXPECT_EQ(c.Browsers[0].Name, "浏览器Ａ");
  EXPECT_TRUE(tolm::testing::eventually(
      [&] { return exitObj(mgr_->snapshot(), "e1e1e1e1")["state"] == "off"; }));

  const fs::path folder = tmp_.path() / "data" / "TolmVPS" / "browsers" / "b1b1b1b1";
  fs::create_directories(folder / "Default");
  ASSERT_TRUE(tolm::testing::writeFile(folder / "Default" / "Preferences", "{}"));
  // The flag asks for the browser's data folder to go too, including the profile files just
  // written into it.
  ASSERT_TRUE(mgr_->deleteBrowser("b1b1b1b1", true));
  EXPECT_TRUE(live().Browsers.empty());
  EXPECT_FALSE(fs::exists(folder));
}

// want lists the IDs the call reports as switched off, and enabledAfter is the state of e1. They
// are separate because an exit that was already off ends disabled but is not reported.
struct releaseCase {
  std::string name;
  std::function<void(splitConfig&)> setup;
  std::vector<std::string> want;
  bool enabledAfter;
};

TEST(ReleaseExit, SwitchesOffOnlyAnUnusedEnabledExit) {
  const std::vector<releaseCase> cases = {
      {"unused", [](splitConfig&) {}, {"e1"}, false},
      {"already off", [](splitConfig& c) { c.Exits[0].Enabled = false; }, {}, false},
      {"bound",
       [](splitConfig& c) {
         c.Bindings = {{"Default", "e1"}};
       },
       {},
       true},
      {"browser",
       [](splitConfig& c) {
         c.Browsers = {{"b1", "B", "e1"}};
       },
       {},
       true},
      {"others used",
       [](splitConfig& c) {
         c.Bindings = {{"Default", "e2"}};
       },
       {"e1"},
       false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    splitConfig c;
    // Both exits start enabled, and e2 must stay so in each case, even where nothing uses it: only
    // the exit named in the call may be touched.
    c.Exits = {splitExit{.ID = "e1", .Enabled = true}, splitExit{.ID = "e2", .Enabled = true}};
    tc.setup(c);
    EXPECT_EQ(releaseExit(c, "e1"), tc.want);
    EXPECT_EQ(c.Exits[0].Enabled, tc.enabledAfter);
    EXPECT_TRUE(c.Exits[1].Enabled);
  }
  splitConfig empty;
  // An ID that is not in the configuration gives an empty list, not an error.
  EXPECT_TRUE(releaseExit(empty, "e1").empty());
}

TEST_F(splitMgrTest, VerifyRefusesMissingAndDisabledExits) {
  start();
  auto gone = mgr_->verifyExit(life_, "ffffffff");
  // err is a status, which is true on success, so false here means the check was refused.
  ASSERT_FALSE(gone.err);
  EXPECT_EQ(gone.err.err().message, "出口不存在");
  auto off = mgr_->verifyExit(life_, "e1e1e1e1");
  ASSERT_FALSE(off.err);
  EXPECT_EQ(off.err.err().message, "出口「东京」已停用，请先启用");
}

TEST_F(splitMgrTest, ShutdownClosesEveryRunner) {
  start();
  // Without this wait the ports might not be bound yet, and the checks after shutdown would prove
  // nothing.
  ASSERT_TRUE(tolm::testing::eventually([&] { return allOff(); }));
  mgr_->shutdown();
  // There is no polling here: shutdown must have closed the gates by the time it returns.
  for (const auto& e : cfg_.Exits) EXPECT_TRUE(canListen(e.Port)) << e.ID;
  // Nothing is started again afterwards.
  ASSERT_TRUE(mgr_->setExit("e1e1e1e1", std::nullopt));
  // With no runner the exit still shows as "off", but with an empty msg where a live runner says
  // 出口已停用.
  EXPECT_EQ(exitObj(mgr_->snapshot(), "e1e1e1e1")["state"], "off");
  EXPECT_EQ(exitObj(mgr_->snapshot(), "e1e1e1e1")["msg"], "");
  EXPECT_TRUE(canListen(cfg_.Exits[0].Port));
}

// A panel that only counts who reaches it.
class countingPanel : public panel::panelSource {
 public:
  status importSSH(const stopSignal&, const std::string&, const std::string&, bool) override {
    ++calls;
    return {};
  }
  result<std::vector<panel::panelServer>> servers(const stopSignal&) override {
    ++calls;
    return std::vector<panel::panelServer>{};
  }
  std::string siteName(const stopSignal&) override {
    ++calls;
    return "";
  }
  // Atomic because the job that might reach the panel need not run on the test's thread.
  std::atomic<int> calls = 0;
};

TEST_F(splitMgrTest, ShutdownWaitsForThePagesJobsOnlySoLong) {
  start();
  countingPanel panel;
  // The manager gets a plain pointer to an object on the stack, so the panel has to outlive the
  // jobs that could use it.
  mgr_->setPanel(&panel);
  std::atomic<int> delivered = 0;
  // A job that ends once it sees the manager's stop, after a last step of
  // its own (as an add undoes what it did).
  std::atomic<bool> undone = false;
  mgr_->startJob(
      [m = mgr_.get(), &undone] {
        // The job captures a raw pointer and so adds no owner. The expired() checks below then
        // show that the manager is kept alive on behalf of its running jobs.
        m->managerStop().wait();
        undone = true;
        return json("undone");
      },
      [&](json a) {
        if (a == "undone") ++delivered;
      });
  // A job that goes on for as long as the test wants, stop or not, and then
  // still uses the manager and the panel.
  stopSignal release;
  std::atomic<bool> lateEnd = false;
  std::string lateImport;
  mgr_->startJob(
      [m = mgr_.get(), &release, &lateEnd, &lateImport] {
        release.wait();
        // The import has to fail at this point, and its message is kept to show that it was turned
        // away before reaching the panel.
        lateImport = m->importSSH(m->managerStop(), "vps", "VPS", false).err().message;
        m->refreshLines(m->managerStop());
        (void)m->snapshot();
        lateEnd = true;
        return json("late");
      },
      [&](json) { ++delivered; });

  // Nobody fired the program's stop: shutdown fires the manager's own.
  mgr_->shutdown(std::chrono::seconds(2));
  // The first job ended within the two seconds, so shutdown waited for its last step and for its
  // answer to be delivered.
  EXPECT_TRUE(undone);
  EXPECT_EQ(delivered, 1);
  EXPECT_FALSE(lateEnd);  // shutdown came back while it ran

  // The owner lets go; the late job keeps the manager until it ends.
  std::weak_ptr<splitMgr> weak = mgr_;
  mgr_.reset();
  EXPECT_FALSE(weak.expired());
  release.fire();
  ASSERT_TRUE(tolm::testing::eventually([&] { return weak.expired(); }));
  EXPECT_TRUE(lateEnd);
  EXPECT_EQ(delivered, 1);  // its answer was dropped
  // After shutdown the manager acts as if no panel were set, although the object still exists, and
  // the zero count below covers the refresh of the lines as well.
  EXPECT_EQ(lateImport, "没有连接面板");
  EXPECT_EQ(panel.calls, 0);
}

}  // namespace
}  // namespace tolm::split
