// The split manager with one exit whose runner reaches "ok" through a real
// sshd (the system ssh as its dynamic forward) and a real HTTPS
// what-is-my-IP service; inside the test's namespace the service sees every
// caller as 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <sstream>
#include <thread>

#include "fixtures/https_server.h"
#include "fixtures/process.h"
#include "fixtures/socks_server.h"
#include "fixtures/wait.h"
#include "split/sshdsplitmgr.h"

namespace tolm::split {
namespace {

using tolm::testing::Reply;

class splitMgrSshd : public testing::sshdSplitMgr {
 protected:
  splitMgrSshd() : sshdSplitMgr("tolm-splitmgr-") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startServers());
    ASSERT_NO_FATAL_FAILURE(writeLocalState(
        R"({"profile":{"info_cache":{"Default":{"name":"个人"}},"profiles_order":["Default"]}})"));
    ex_ = sshdExit();
    splitConfig c;
    c.Exits = {ex_};
    c.Bindings = {{"Default", ex_.ID}};
    startMgr(c);
  }

  void TearDown() override {
    stopMgr();
    EXPECT_EQ(tolm::testing::childrenNamed("ssh"), 0);
    mgr_.reset();
  }

  json exitNow() { return mgr_->snapshot()["exits"][0]; }

  splitExit ex_;
};

TEST_F(splitMgrSshd, ExitReachesOkAndIsVerified) {
  ASSERT_TRUE(tolm::testing::eventually([&] { return exitNow()["state"] == "ok"; }))
      << exitNow().dump();
  const json s = mgr_->snapshot();
  const json e = s["exits"][0];
  EXPECT_EQ(e["msg"], "");
  EXPECT_EQ(e["hint"], "");
  EXPECT_EQ(e["ips"], json({"127.0.0.1"}));
  EXPECT_EQ(e["users"], json({"个人"}));
  EXPECT_EQ(s["profiles"][0]["exit"], ex_.ID);
  EXPECT_EQ(tolm::testing::childrenNamed("ssh"), 1);

  auto v = mgr_->verifyExit(life_, ex_.ID);
  ASSERT_TRUE(v.err) << v.err.err().message;
  EXPECT_EQ(v.exit, ex_);
  EXPECT_EQ(v.ips, std::vector<std::string>{"127.0.0.1"});

  // The sites now see another IP through the gate; the runner has not looked
  // again yet, so only the check before opening catches it.
  web_.inject("/ip4", Reply{.body = "198.51.100.7"});
  web_.inject("/any", Reply{.body = "198.51.100.7"});
  auto refused = mgr_->verifyExit(life_, ex_.ID);
  ASSERT_FALSE(refused.err);
  EXPECT_EQ(refused.err.err().message.rfind("为安全起见没有打开：", 0), 0u)
      << refused.err.err().message;
  EXPECT_EQ(refused.ips, std::vector<std::string>{"198.51.100.7"});
}

TEST_F(splitMgrSshd, SwitchingOffStopsTheForward) {
  ASSERT_TRUE(tolm::testing::eventually([&] { return exitNow()["state"] == "ok"; }))
      << exitNow().dump();
  ASSERT_TRUE(mgr_->setExit(ex_.ID, false));
  EXPECT_TRUE(tolm::testing::eventually([&] { return exitNow()["state"] == "off"; }))
      << exitNow().dump();
  EXPECT_TRUE(tolm::testing::eventually([&] { return tolm::testing::childrenNamed("ssh") == 0; }));
  auto v = mgr_->verifyExit(life_, ex_.ID);
  ASSERT_FALSE(v.err);
  EXPECT_EQ(v.err.err().message, "出口「东京」已停用，请先启用");

  ASSERT_TRUE(mgr_->setExit(ex_.ID, true));
  EXPECT_TRUE(tolm::testing::eventually([&] { return exitNow()["state"] == "ok"; }))
      << exitNow().dump();
}

// The import of pasted landings through a test forward to sshd, with no exit
// of its own, so every geolocation request the service sees is the import's.
class splitMgrImport : public testing::sshdSplitMgr {
 protected:
  splitMgrImport() : sshdSplitMgr("tolm-splitimport-") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startServers());
    startMgr(splitConfig{});
  }
  void TearDown() override {
    stopMgr();
    EXPECT_EQ(tolm::testing::childrenNamed("ssh"), 0);
    mgr_.reset();
  }
};

TEST_F(splitMgrImport, LandingSavesWaitOffTheNetworkThreads) {
  std::list<tolm::testing::SocksServer> landings(4);
  std::string text;
  for (auto& l : landings) {
    ASSERT_TRUE(l.start());
    text += l.host() + ":" + std::to_string(l.port()) + ":" + l.user() + ":" + l.pass() + "\n";
  }
  const std::string arg = json{{"text", text}, {"host", tolm::testing::SshdServer::alias()}}.dump();
  std::promise<json> answered;
  {
    // Every save needs the manager's lock, so each waits here once tested.
    auto held = mgr_->lock();
    mgr_->startJob([&] { return mgr_->async("add-proxies", arg).object; },
                   [&](json a) { answered.set_value(std::move(a)); });
    ASSERT_TRUE(tolm::testing::eventually([&] { return web_.requests("/json") == 4; }));
    // All four tests have ended; the threads that carry relays still work.
    std::atomic<int> ran = 0;
    for (int i = 0; i < 8; ++i) boost::asio::post(io_.ioc(), [&ran] { ++ran; });
    EXPECT_TRUE(tolm::testing::eventually([&] { return ran == 8; }));
  }
  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  const json got = answer.get();
  ASSERT_EQ(got["results"].size(), 4u) << got.dump();
  for (const auto& r : got["results"]) EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  auto lk = mgr_->lock();
  EXPECT_EQ(mgr_->config().Landings.size(), 4u);
}

}  // namespace
}  // namespace tolm::split
