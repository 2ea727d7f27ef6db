// The split manager with one exit whose runner reaches "ok" through a real
// sshd (the system ssh as its dynamic forward) and a real HTTPS
// what-is-my-IP service; inside the test's namespace the service sees every
// caller as 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <sstream>
#include <thread>

#include "fixtures/https_server.h"
#include "fixtures/ports.h"
#include "fixtures/process.h"
#include "fixtures/scoped_env.h"
#include "fixtures/services_env.h"
#include "fixtures/sshd_server.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "nettest.h"
#include "split/splitmgr.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolm::testing::HttpsOptions;
using tolm::testing::HttpsServer;
using tolm::testing::Reply;
using tolm::testing::ScopedEnv;
using tolm::testing::SshdServer;
using tolm::testing::TempDir;

// Follows one exit through its life: the manager starts its ssh forward, the runner checks the
// visible IP, and the tests poll snapshot() until the wanted state appears. SetUp needs both
// servers running and the config saved before it builds the manager. TearDown stops everything and
// checks that no ssh process is left.
constexpr auto kBound = 60s;

class splitMgrSshd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sshd_.start());
    ASSERT_TRUE(web_.start());
    tolm::testing::pointServicesAt(web_, env_);
    env_.emplace_back("LOCALAPPDATA", (data_.path() / "data").string());
    env_.emplace_back("TOLM_CHROME_USER_DATA", (data_.path() / "chrome").string());
    fs::create_directories(data_.path() / "chrome");
    ASSERT_TRUE(tolm::testing::writeFile(
        data_.path() / "chrome" / "Local State",
        R"({"profile":{"info_cache":{"Default":{"name":"个人"}},"profiles_order":["Default"]}})"));
    fs::create_directories(sshd_.home() / ".ssh");
    // The exit gives only sshd's alias as its host, so ssh has to learn from this config how to
    // reach it.
    ASSERT_TRUE(tolm::testing::writeFile(sshd_.home() / ".ssh" / "config",
                                         tolm::testing::readFile(sshd_.sshConfig())));
    ex_ = splitExit{.ID = "a1b2c3d4",
                    .Name = "东京",
                    .Host = SshdServer::alias(),
                    .Expect = {"127.0.0.1"},
                    .Port = tolm::testing::freePort(),
                    .Enabled = true};
    splitConfig c;
    c.Exits = {ex_};
    // The binding is what makes the profile a user of the exit, as the first test reads back from
    // the snapshot.
    c.Bindings = {{"Default", ex_.ID}};
    ASSERT_TRUE(saveSplitConfig(splitConfigPath(), c));
    mgr_ = newSplitMgr(life_, io_.ioc().get_executor());
  }

  void TearDown() override {
    life_.fire();
    mgr_->shutdown();
    // Counted before the manager is destroyed, so shutdown() itself must have ended the ssh
    // process.
    EXPECT_EQ(tolm::testing::childrenNamed("ssh"), 0);
    mgr_.reset();
  }

  // Takes a new snapshot on each call, so it can be polled.
  json exitNow() { return mgr_->snapshot()["exits"][0]; }

  testing::ioHarness io_{4};
  SshdServer sshd_;
  HttpsServer web_{HttpsOptions{.ipPaths = {"/ip4", "/any", "/fb"}}};
  TempDir data_{"tolm-splitmgr-"};
  std::list<ScopedEnv> env_;
  stopSignal life_;
  splitExit ex_;
  std::unique_ptr<splitMgr> mgr_;
};

TEST_F(splitMgrSshd, ExitReachesOkAndIsVerified) {
  ASSERT_TRUE(tolm::testing::eventually([&] { return exitNow()["state"] == "ok"; }))
      << exitNow().dump();
  // The fields below come from one snapshot, so a change by the runner cannot mix two states.
  const json s = mgr_->snapshot();
  const json e = s["exits"][0];
  EXPECT_EQ(e["msg"], "");
  EXPECT_EQ(e["hint"], "");
  EXPECT_EQ(e["ips"], json({"127.0.0.1"}));
  EXPECT_EQ(e["users"], json({"个人"}));
  EXPECT_EQ(s["profiles"][0]["exit"], ex_.ID);
  EXPECT_EQ(tolm::testing::childrenNamed("ssh"), 1);

  auto v = mgr_->verifyExit(life_, ex_.ID);
  // err is a status: true means success, and only a false one carries a message.
  ASSERT_TRUE(v.err) << v.err.err().message;
  EXPECT_EQ(v.exit, ex_);
  EXPECT_EQ(v.ips, std::vector<std::string>{"127.0.0.1"});

  // The sites now see another IP through the gate; the runner has not looked
  // again yet, so only the check before opening catches it.
  web_.inject("/ip4", Reply{.body = "198.51.100.7"});
  web_.inject("/any", Reply{.body = "198.51.100.7"});
  auto refused = mgr_->verifyExit(life_, ex_.ID);
  ASSERT_FALSE(refused.err);
  // rfind with position 0 tests for a prefix; the rest of the message is free to vary.
  EXPECT_EQ(refused.err.err().message.rfind("为安全起见没有打开：", 0), 0u)
      << refused.err.err().message;
  // A refusal still reports the address that was found.
  EXPECT_EQ(refused.ips, std::vector<std::string>{"198.51.100.7"});
}

TEST_F(splitMgrSshd, SwitchingOffStopsTheForward) {
  // Without this wait there might be no forward yet to stop.
  ASSERT_TRUE(tolm::testing::eventually([&] { return exitNow()["state"] == "ok"; }))
      << exitNow().dump();
  ASSERT_TRUE(mgr_->setExit(ex_.ID, false));
  // setExit() may return before the runner has stopped, so the state and the process are each
  // polled.
  EXPECT_TRUE(tolm::testing::eventually([&] { return exitNow()["state"] == "off"; }))
      << exitNow().dump();
  EXPECT_TRUE(tolm::testing::eventually([&] { return tolm::testing::childrenNamed("ssh") == 0; }));
  auto v = mgr_->verifyExit(life_, ex_.ID);
  ASSERT_FALSE(v.err);
  EXPECT_EQ(v.err.err().message, "出口「东京」已停用，请先启用");

  ASSERT_TRUE(mgr_->setExit(ex_.ID, true));
  // The same manager has to bring a stopped exit back to "ok".
  EXPECT_TRUE(tolm::testing::eventually([&] { return exitNow()["state"] == "ok"; }))
      << exitNow().dump();
}

}  // namespace
}  // namespace tolm::split
