// The tunnel to a panel on a server: real sshd, the system ssh -L started by
// the code under test, and the real stand-in panel behind the forward.
#include "panel/tunnel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/foreign_panel.h"
#include "fixtures/ports.h"
#include "panel/desktopkey.h"
#include "panel/httpclient.h"
#include "panel/localpanel.h"
#include "panel/timing.h"
#include "server_testenv.h"
#include "ssh/errhint.h"

namespace tolm::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
namespace asio = boost::asio;

// Listeners that hold local ports without answering as a panel. Each costs a
// readiness request's limit, so tests that use one shorten it.
class portHolder {
 public:
  explicit portHolder(int first, int count) {
    for (int p = first; p < first + count; ++p) {
      auto a = std::make_unique<asio::ip::tcp::acceptor>(io_);
      asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(p));
      a->open(ep.protocol());
      a->bind(ep);
      a->listen();
      held_.push_back(std::move(a));
    }
  }

 private:
  asio::io_context io_;
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> held_;
};

class TunnelTest : public serverEnv {
 protected:
  // The one ssh that forwards for the tunnel; 0 when there is not exactly one.
  int sshPid(const panel::tunnel& t) const {
    auto pids = processesWith(forwardSpec(t.Port));
    return pids.size() == 1 ? pids.front() : 0;
  }
  void shortReadinessRequests() {
    auto t = panel::timings();
    t.respondsLimit = 250ms;
    panel::setTimingsForTests(t);
  }
  // Stops the tunnel and checks that it took its ssh with it.
  void stopAndCheckGone(const panel::tunnel& t) {
    t.Stop();
    ASSERT_TRUE(t.done().has_value());
    EXPECT_TRUE(t.done()->stopped());
    EXPECT_THAT(forwards(), IsEmpty());
  }
};

TEST_F(TunnelTest, ReachesTheServersPanelWithTheFetchedKey) {
  startPanel();
  auto t =
      panel::startTunnel(stopSignal(), SshdServer::alias(), remotePort_, localPort_, serverKey());
  ASSERT_TRUE(t.ok()) << t.err().message;
  EXPECT_TRUE(t->started());
  EXPECT_EQ(t->Port, localPort_);
  EXPECT_TRUE(panel::panelResponds(t->Port));

  // The client runs with exactly the forward's options, the host last after "--".
  int pid = sshPid(*t);
  ASSERT_NE(pid, 0);
  auto args = commandLine(pid);
  ASSERT_FALSE(args.empty());
  args.erase(args.begin());
  EXPECT_EQ(args, (std::vector<std::string>{
                      "-N", "-L", forwardSpec(localPort_), "-o", "BatchMode=yes", "-o",
                      "ExitOnForwardFailure=yes", "-o", "ServerAliveInterval=20", "-o",
                      "ServerAliveCountMax=3", "-o", "ConnectTimeout=10", "-o",
                      "StrictHostKeyChecking=accept-new", "--", SshdServer::alias()}));

  // The key fetched over SSH is the one the server's panel accepts.
  auto key = panel::fetchDesktopKey(stopSignal(), SshdServer::alias());
  ASSERT_TRUE(key.ok()) << key.err().message;
  panel::httpRequest login;
  login.method = "POST";
  login.host = "127.0.0.1";
  login.port = static_cast<uint16_t>(t->Port);
  login.target = "/api/auth/desktop";
  login.headers = {{"Content-Type", "application/json"}};
  login.body = R"({"key":")" + *key + R"("})";
  auto res = panel::httpDo(stopSignal(), login, 10s, 4096);
  ASSERT_TRUE(res.ok()) << res.err().message;
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_THAT(res->setCookies, ::testing::Not(IsEmpty()));

  stopAndCheckGone(*t);
  EXPECT_FALSE(panel::panelResponds(localPort_));
  EXPECT_TRUE(panel_.running());
}

TEST_F(TunnelTest, EndsWithTheRunsStopSignal) {
  startPanel();
  stopSignal run;
  auto t = panel::startTunnel(run, SshdServer::alias(), remotePort_, localPort_, serverKey());
  ASSERT_TRUE(t.ok()) << t.err().message;
  run.fire();
  ASSERT_TRUE(t->done()->waitFor(10s));
  EXPECT_THAT(forwards(), IsEmpty());
}

struct dropCase {
  const char* name;
  bool serverRestarts;  // the server drops every connection and comes back; else ssh is killed
};

void PrintTo(const dropCase& c, std::ostream* os) {
  *os << c.name;
}

class TunnelDrop : public TunnelTest, public ::testing::WithParamInterface<dropCase> {};

TEST_P(TunnelDrop, ComesBackByItself) {
  startPanel();
  auto t =
      panel::startTunnel(stopSignal(), SshdServer::alias(), remotePort_, localPort_, serverKey());
  ASSERT_TRUE(t.ok()) << t.err().message;
  int first = sshPid(*t);
  ASSERT_NE(first, 0);

  if (GetParam().serverRestarts) {
    sshd_.stop();
    ASSERT_TRUE(eventually([&] { return processGone(first); }, 30s));
    ASSERT_TRUE(sshd_.start());
  } else {
    ASSERT_EQ(::kill(first, SIGKILL), 0);
  }

  EXPECT_TRUE(eventually(
      [&] {
        int now = sshPid(*t);
        return now != 0 && now != first && panel::panelResponds(t->Port);
      },
      30s))
      << "the forward did not come back";
  EXPECT_FALSE(t->done()->stopped());
  stopAndCheckGone(*t);
}

INSTANTIATE_TEST_SUITE_P(Drops, TunnelDrop,
                         ::testing::Values(dropCase{"sshKilled", false},
                                           dropCase{"serverRestarted", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunnelTest, ReusesAForwardThatAnswersWithoutAnotherClient) {
  startPanel();
  auto first =
      panel::startTunnel(stopSignal(), SshdServer::alias(), remotePort_, localPort_, serverKey());
  ASSERT_TRUE(first.ok()) << first.err().message;

  auto again =
      panel::startTunnel(stopSignal(), SshdServer::alias(), remotePort_, localPort_, serverKey());
  ASSERT_TRUE(again.ok()) << again.err().message;
  EXPECT_EQ(again->Port, first->Port);
  EXPECT_FALSE(again->started());
  EXPECT_THAT(forwards(), SizeIs(1));

  again->Stop();  // not ours to end
  EXPECT_TRUE(panel::panelResponds(first->Port));
  stopAndCheckGone(*first);
}

// Another program on this machine that answers as a panel on the first port:
// it is never taken for the server's forward, and never learns the key.
TEST_F(TunnelTest, AResponderThatCannotProveTheKeyIsATakenPort) {
  shortReadinessRequests();
  startPanel();
  const std::string key = serverKey();
  ASSERT_FALSE(key.empty());
  ForeignPanel foreign(localPort_);
  ASSERT_EQ(foreign.error(), "");
  auto t = panel::startTunnel(stopSignal(), SshdServer::alias(), remotePort_, localPort_, key);
  ASSERT_TRUE(t.ok()) << t.err().message;
  EXPECT_TRUE(t->started());
  EXPECT_EQ(t->Port, localPort_ + 1);
  EXPECT_TRUE(panel::panelProves(t->Port, key, remotePort_));
  EXPECT_FALSE(foreign.received(key));
  stopAndCheckGone(*t);
}

// While the key is unknown nothing found answering can prove itself, not even
// a real forward: a new one is started beside it.
TEST_F(TunnelTest, WithoutTheKeyAForwardFoundAnsweringIsNotTaken) {
  shortReadinessRequests();
  startPanel();
  auto first =
      panel::startTunnel(stopSignal(), SshdServer::alias(), remotePort_, localPort_, serverKey());
  ASSERT_TRUE(first.ok()) << first.err().message;
  auto second = panel::startTunnel(stopSignal(), SshdServer::alias(), remotePort_, localPort_, "");
  ASSERT_TRUE(second.ok()) << second.err().message;
  EXPECT_TRUE(second->started());
  EXPECT_EQ(second->Port, first->Port + 1);
  second->Stop();
  stopAndCheckGone(*first);
}

TEST_F(TunnelTest, MovesPastABusyPort) {
  shortReadinessRequests();
  startPanel();
  portHolder busy(localPort_, 1);
  auto t =
      panel::startTunnel(stopSignal(), SshdServer::alias(), remotePort_, localPort_, serverKey());
  ASSERT_TRUE(t.ok()) << t.err().message;
  EXPECT_EQ(t->Port, localPort_ + 1);
  EXPECT_TRUE(panel::panelResponds(t->Port));
  stopAndCheckGone(*t);
}

TEST_F(TunnelTest, AllTenPortsTaken) {
  shortReadinessRequests();
  portHolder busy(localPort_, 10);
  auto t =
      panel::startTunnel(stopSignal(), SshdServer::alias(), remotePort_, localPort_, serverKey());
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.err().message, "本机端口 " + std::to_string(localPort_) + "–" +
                                 std::to_string(localPort_ + 9) + " 都被占用，无法建立隧道");
  EXPECT_THAT(forwards(), IsEmpty());
}

// The login works but nothing answers as a panel behind the forward.
struct silentCase {
  const char* name;
  bool fireStop;  // the attempt's stop signal fires once the forward listens; else the limit passes
};

void PrintTo(const silentCase& c, std::ostream* os) {
  *os << c.name;
}

class TunnelSilentPanel : public TunnelTest, public ::testing::WithParamInterface<silentCase> {};

TEST_P(TunnelSilentPanel, EndsWithTheForwardTakenDown) {
  if (!GetParam().fireStop) {
    auto t = panel::timings();
    t.tunnelReady = 4s;
    panel::setTimingsForTests(t);
  }
  stopSignal stop;
  auto attempt = std::async(std::launch::async, [&] {
    return panel::startTunnel(stop, SshdServer::alias(), remotePort_, localPort_, serverKey());
  });
  if (GetParam().fireStop) {
    ASSERT_TRUE(waitForPort(localPort_, 20s)) << "the forward never listened";
    stop.fire();
  }
  auto t = attempt.get();
  ASSERT_FALSE(t.ok());

  if (GetParam().fireStop) {
    EXPECT_EQ(t.err().message, "context canceled");
  } else {
    EXPECT_THAT(
        t.err().message,
        StartsWith("连接 " + SshdServer::alias() +
                   " 超时（25 秒），隧道已建立但面板没有响应。请确认服务器上的面板服务在运行"
                   "、监听 127.0.0.1:" +
                   std::to_string(remotePort_) + "\n"));
    EXPECT_EQ(ssh::explainError(t.err().message).title, "服务器上的面板没有响应");
    EXPECT_THAT(sshd_.log(), HasSubstr("Accepted publickey")) << "the login did not work";
  }
  EXPECT_THAT(forwards(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Waits, TunnelSilentPanel,
                         ::testing::Values(silentCase{"limitPasses", false},
                                           silentCase{"stopFires", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The client ends before the forward is ready: the attempt fails at once
// (the readiness limit is far away) with ssh's own words.
struct exitCase {
  const char* name;
  std::string destination;
  std::string sshWords;
  std::string title;  // explainError's title for the message; empty when no rule knows it
};

void PrintTo(const exitCase& c, std::ostream* os) {
  *os << c.name;
}

class TunnelClientExits : public TunnelTest, public ::testing::WithParamInterface<exitCase> {};

TEST_P(TunnelClientExits, FailsWithTheClientsOutput) {
  startPanel();
  fs::path marker = panelDir_ / "option-ran";
  std::string dest = GetParam().destination;
  if (auto at = dest.find("MARKER"); at != std::string::npos) dest.replace(at, 6, marker.string());

  auto t = panel::startTunnel(stopSignal(), dest, remotePort_, localPort_, serverKey());
  ASSERT_FALSE(t.ok());
  EXPECT_THAT(t.err().message, StartsWith("SSH 隧道建立失败（ssh " + dest + "）：\n"));
  EXPECT_THAT(t.err().message, HasSubstr(GetParam().sshWords));
  EXPECT_EQ(ssh::explainError(t.err().message).title, GetParam().title);
  EXPECT_FALSE(fs::exists(marker)) << "the destination was read as an option";
  EXPECT_THAT(forwards(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Exits, TunnelClientExits,
                         ::testing::Values(exitCase{"refusedLogin", kRefusedAlias,
                                                    "Permission denied", "服务器拒绝了你的密钥"},
                                           exitCase{"destinationLikeAnOption",
                                                    "-oProxyCommand=touch MARKER",
                                                    "hostname contains invalid characters", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolm::testing
