// The exit runner against a real sshd, a real HTTPS what-is-my-IP service
// and real SOCKS5 landings (microsocks): its states, back-off, port and
// landings.
#include "split/exit/runner.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "split/exit/runner_fixture.h"
#include "ssh/device.h"

namespace tolm::split {
namespace {

using namespace testing;

// The delay in a "…（N 秒后重连）" message, or -1.
int delayOf(const std::string& msg) {
  // Anchored at the end of the message, so "…（3 秒后重连）" gives 3, while "正在重新连接 …" and the mismatch
  // text with its 5 minutes give -1.
  static const std::regex re("（([0-9]+) 秒后重连）$");
  std::smatch m;
  return std::regex_search(msg, m, re) ? std::stoi(m[1]) : -1;
}

// ---- Verified and passing ------------------------------------------------

struct hostCase {
  std::string name;
  bool deviceConfig;  // the host is a device alias read from the device configuration
};

void PrintTo(const hostCase& c, std::ostream* os) {
  *os << c.name;
}

class RunnerReachesOk : public runnerFixture, public ::testing::WithParamInterface<hostCase> {};

TEST_P(RunnerReachesOk, AndTheGatePasses) {
  if (GetParam().deviceConfig) {
    ex_.Host = "tolm-vps-7";
    fs::create_directories(ssh::deviceSSHConfigPath().parent_path());
    std::string conf = tolm::testing::readFile(sshd_.sshConfig());
    // Only the first occurrence of the alias is renamed, and it has to exist: replace() throws
    // when find() returns npos.
    conf.replace(conf.find(SshdServer::alias()), SshdServer::alias().size(), ex_.Host);
    ASSERT_TRUE(tolm::testing::writeFile(ssh::deviceSSHConfigPath(), conf));
    // With the user's own configuration gone, the alias can be resolved only through the device
    // configuration, so reaching "ok" proves that ssh was given that file.
    fs::remove(sshd_.home() / ".ssh" / "config");
  }
  startRunner();
  // next() walks the recorded statuses forward and never goes back, so "starting" has to be asked
  // for before "ok".
  auto starting = seen_.next("starting");
  ASSERT_TRUE(starting);
  EXPECT_EQ(starting->Msg, "正在连接 " + ex_.Host);
  auto ok = seen_.next("ok");
  ASSERT_TRUE(ok) << runner_->status().Msg;
  EXPECT_TRUE(ok->OK);
  EXPECT_EQ(ok->Msg, "");
  EXPECT_EQ(ok->IPs, std::vector<std::string>{"127.0.0.1"});
  EXPECT_GT(ok->Checked, 0);

  RunResult page = throughGate();
  EXPECT_TRUE(page.ok()) << page.err;
  EXPECT_EQ(page.out, "127.0.0.1");

  json st = statusRequest("?p=Default");
  EXPECT_EQ(st["app"], "tolmvps");
  EXPECT_EQ(st["exit_id"], ex_.ID);
  EXPECT_EQ(st["name"], "东京");
  EXPECT_EQ(st["host"], ex_.Host);
  EXPECT_EQ(st["port"], ex_.Port);
  EXPECT_EQ(st["state"], "ok");
  EXPECT_EQ(st["ok"], true);
  EXPECT_EQ(st["ips"], json::array({"127.0.0.1"}));
  EXPECT_EQ(st["expect"], json::array({"127.0.0.1"}));
  // The p parameter of the status request is what reports a profile to the owner. The page fetched
  // through the gate before it must add no entry, hence exactly one.
  EXPECT_EQ(owner_.hellos(), std::vector<std::string>{"Default@" + ex_.ID});
}

INSTANTIATE_TEST_SUITE_P(Hosts, RunnerReachesOk,
                         ::testing::Values(hostCase{"UserConfigAlias", false},
                                           hostCase{"DeviceConfigAlias", true}),
                         [](const auto& info) { return info.param.name; });

// ---- Mismatch ------------------------------------------------------------

TEST_F(runnerFixture, WrongExpectedListGivesMismatchAndTheGateRefuses) {
  ex_.Expect = {"203.0.113.0/24"};
  startRunner();
  auto m = seen_.next("mismatch");
  ASSERT_TRUE(m) << runner_->status().Msg;
  EXPECT_EQ(m->Msg,
            "实际 IP 127.0.0.1 和确认过的（203.0.113.0/24）不一样，已断网；5 分钟后重新核对");
  EXPECT_FALSE(m->OK);
  EXPECT_TRUE(m->IPs.empty());
  // The forward of the failed try is gone already.
  EXPECT_TRUE(childrenNamed("ssh").empty());
  // The gate keeps its port during a mismatch: it refuses to relay, yet still answers the status
  // request below, with null in place of the addresses.
  EXPECT_FALSE(throughGate().ok());
  EXPECT_EQ(statusRequest()["ips"], nullptr);
  // After the wait it tries again.
  auto again = seen_.next("retry");
  // The wait is scaled but the message is not: the 5 minutes it names last 1.5 s here.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Msg, "正在重新连接 " + ex_.Host);
}

TEST_F(runnerFixture, ReCheckThatFindsANewIPClosesOpenRelays) {
  testing::scriptedPeer target(io_.ioc());
  auto peer = target.serve({}, false, io_);
  startRunner();
  ASSERT_TRUE(seen_.next("ok")) << runner_->status().Msg;

  tcp::socket relay(io_.ioc());
  std::string opened =
      io_.run(openRelay(relay, static_cast<std::uint16_t>(ex_.Port), target.port()));
  ASSERT_EQ(opened, "relaying");

  web_.inject("/ip4", Reply{.body = "198.51.100.7"});
  web_.inject("/any", Reply{.body = "198.51.100.7"});
  auto m = seen_.next("mismatch");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Msg, "实际 IP 198.51.100.7 和确认过的（127.0.0.1）不一样，已断网；5 分钟后重新核对");
  // The client sends nothing and waits in a read, so only the gate closing the relay can end it. A
  // relay that outlived the mismatch would run into the 20 s limit.
  EXPECT_EQ(io_.run(readUntilClosed(relay), 20s), "closed");
  // The upstream side of the relay is closed as well.
  ioHarness::wait(std::move(peer), 20s);
}

// ---- Failures and back-off -----------------------------------------------

TEST_F(runnerFixture, KillingSSHGivesRetryAndReconnects) {
  startRunner();
  ASSERT_TRUE(seen_.next("ok")) << runner_->status().Msg;
  // Waiting for "ok" first matters twice: killSSH() needs exactly one ssh child, and a forward
  // that was already up is reported as a dropped connection ("断开") rather than a failed one
  // ("失败").
  killSSH();
  auto r = seen_.next("retry");
  ASSERT_TRUE(r);
  EXPECT_TRUE(startsWith(r->Msg, "SSH 连接断开：")) << r->Msg;
  // The text gives the unscaled delay; the real wait is 3 s / 200 = 15 ms.
  EXPECT_EQ(delayOf(r->Msg), 3) << r->Msg;
  // One failure records "retry" twice: first with the delay, then when the new try begins. next()
  // has passed the first, so this finds the second.
  auto again = seen_.next("retry");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Msg, "正在重新连接 " + ex_.Host);
  EXPECT_TRUE(seen_.next("ok"));
}

TEST_F(runnerFixture, QuickFailuresBackOffAndALongTryStartsOver) {
  // A try counts as long after 6 s here. At the common scale it would be
  // 300 ms, and a refused ssh alone can take that on a loaded machine.
  scaleExitTimeForTests(&exitTimes::longTry, 10);
  // Stopped before the runner starts, so the very first try is refused and the delays are counted
  // from their beginning.
  sshd_.stop();
  startRunner();
  std::vector<int> delays;
  std::optional<std::int64_t> since;
  while (delays.size() < 7) {
    // Selecting by delay skips the "retry" records that announce a new try, whose message has
    // none, and leaves one entry per failed try.
    auto r = seen_.next([](const exitStatus& s) { return delayOf(s.Msg) >= 0; });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->State, "retry");
    EXPECT_TRUE(startsWith(r->Msg, "SSH 连接失败：")) << r->Msg;
    EXPECT_NE(r->Msg.find("Connection refused"), std::string::npos) << r->Msg;
    delays.push_back(delayOf(r->Msg));
    // A retry after a retry keeps the time the state began.
    if (!since) since = r->Since;
    EXPECT_EQ(r->Since, *since);
  }
  // The delay doubles from 3 s and stops at 96 s: the seventh would be 192 but stays at 96.
  EXPECT_EQ(delays, (std::vector<int>{3, 6, 12, 24, 48, 96, 96}));

  ASSERT_TRUE(sshd_.start());
  ASSERT_TRUE(seen_.next("ok"));
  // Three re-checks 3 s apart: the try has lasted over its 6 s.
  const int asked = web_.requests("/ip4");
  ASSERT_TRUE(web_.waitForRequests("/ip4", asked + 3, kBound));
  killSSH();
  auto r = seen_.next([](const exitStatus& s) { return delayOf(s.Msg) >= 0; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(startsWith(r->Msg, "SSH 连接断开：")) << r->Msg;
  // Had this run counted as another quick failure, the delay would still be 96.
  EXPECT_EQ(delayOf(r->Msg), 3);
}

TEST_F(runnerFixture, CloseWhileSSHIsStillConnectingEndsItAtOnce) {
  // A server that takes the connection and never says a word.
  tcp::acceptor silent(io_.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // The acceptor is passed as an argument instead of being captured: a coroutine keeps its
  // parameters in its frame, while the captures would go away with the temporary lambda.
  auto accepted = io_.start([](tcp::acceptor& ln) -> asio::awaitable<tcp::socket> {
    auto [ec, s] = co_await ln.async_accept(kTuple);
    // A structured binding is not moved implicitly on return, and a socket cannot be copied, so
    // the move has to be written out.
    co_return std::move(s);
  }(silent));
  ASSERT_TRUE(tolm::testing::writeFile(sshd_.home() / ".ssh" / "config",
                                       "Host tolm-silent\n  HostName 127.0.0.1\n  Port " +
                                           std::to_string(silent.local_endpoint().port()) + "\n"));
  ex_.Host = "tolm-silent";
  startRunner();
  ASSERT_TRUE(seen_.next("starting"));
  // Once the connection is accepted, ssh is waiting for a greeting. The socket stays in scope to
  // the end of the test, because closing it would make ssh quit by itself and hide whether close()
  // ended it.
  tcp::socket held = ioHarness::wait(std::move(accepted), kBound);
  ASSERT_TRUE(held.is_open());
  EXPECT_EQ(childrenNamed("ssh").size(), 1u) << runner_->status().Msg;
  // close() runs on another thread so that a hang shows up as a failed wait. TearDown() closes the
  // same runner again, so a second close() has to be harmless.
  auto closing = std::async(std::launch::async, [this] { runner_->close(); });
  ASSERT_EQ(closing.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(childrenNamed("ssh").empty());
  EXPECT_TRUE(canListen(ex_.Port));
}

// ---- The gate's port -----------------------------------------------------

TEST_F(runnerFixture, PortHeldByAnotherProgramIsTakenOnceReleased) {
  // The port is taken before the runner starts, so the gate's first attempt to listen fails. The
  // pointer lets the test release it midway.
  auto holder = std::make_unique<tcp::acceptor>(
      io_.ioc(),
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(ex_.Port)));
  startRunner();
  auto e = seen_.next("error");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Msg, "本机端口 " + gatePort() + " 被其他程序占用，等待释放");
  // Nothing calls restart() here: the runner has to notice by itself that the port is free.
  holder.reset();
  ASSERT_TRUE(seen_.next("ok")) << runner_->status().Msg;
  EXPECT_TRUE(throughGate().ok());
}

TEST_F(runnerFixture, DisabledExitHoldsItsPortAndAnswersOff) {
  ex_.Enabled = false;
  startRunner();
  auto off = seen_.next("off");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->Msg, "出口已停用");
  // Being unable to listen shows that the gate owns the port even while the exit is off, so no
  // other program can take it and answer in its place.
  EXPECT_FALSE(canListen(ex_.Port));
  json st = statusRequest();
  EXPECT_EQ(st["state"], "off");
  EXPECT_EQ(st["enabled"], false);
  EXPECT_EQ(st["ok"], false);
  EXPECT_FALSE(throughGate().ok());
  EXPECT_TRUE(childrenNamed("ssh").empty());
}

TEST_F(runnerFixture, RestartOfADeletedExitStopsItAndCloseFreesThePort) {
  startRunner();
  ASSERT_TRUE(seen_.next("ok")) << runner_->status().Msg;
  owner_.edit([](splitConfig& c) { c.Exits.clear(); });
  runner_->restart();
  // Checked without waiting: restart() may return only after the old ssh has ended.
  EXPECT_TRUE(childrenNamed("ssh").empty());
  EXPECT_FALSE(throughGate().ok());
  EXPECT_FALSE(statusRequest().is_discarded());  // the gate still answers
  EXPECT_FALSE(canListen(ex_.Port));
  runner_->close();
  // The two checks differ: the first shows that nobody answers on the port any more, the second
  // that a new listener can bind it.
  EXPECT_FALSE(tolm::testing::accepting(static_cast<std::uint16_t>(ex_.Port)));
  EXPECT_TRUE(canListen(ex_.Port));
}

// ---- Landings ------------------------------------------------------------

enum class landingKind { good, wrongPassword, notSocks, missing, damagedPassword };

struct landingCase {
  std::string name;
  // Tells the test how to spoil a landing that is otherwise valid; the remaining fields hold the
  // outcome.
  landingKind kind;
  std::string state;
  std::string msgStart;     // the message begins with this
  std::string msgContains;  // and holds this
};

void PrintTo(const landingCase& c, std::ostream* os) {
  *os << c.name;
}

class RunnerLanding : public runnerFixture, public ::testing::WithParamInterface<landingCase> {};

TEST_P(RunnerLanding, GivesTheLandingsState) {
  const landingCase& c = GetParam();
  landing_.emplace(SocksOptions{.auth = true});
  ASSERT_TRUE(landing_->start());
  splitLanding l = landingTo(landing_->port(), landing_->user(), landing_->pass());
  switch (c.kind) {
    case landingKind::good:
      break;
    case landingKind::wrongPassword:
      // Stored in proper protected form, so it can be read back and is refused only by the
      // landing's login. That is a failed check, which is retried, unlike the damaged password
      // below.
      l.PassEnc = platform::protectSecret(landing_->pass() + "x").valueOr("");
      break;
    case landingKind::notSocks:
      l.Port = sshd_.port();  // answers with its own banner
      break;
    case landingKind::missing:
      // The exit still refers to "0badf00d", so no configured landing matches it.
      l.ID = "feedface";
      break;
    case landingKind::damagedPassword:
      l.PassEnc = "!!";
      break;
  }
  ex_.Landing = "0badf00d";
  startRunner({l});
  auto s = seen_.next(c.state);
  ASSERT_TRUE(s) << runner_->status().Msg;
  EXPECT_TRUE(startsWith(s->Msg, c.msgStart)) << s->Msg;
  // An empty string is found at position 0, so cases that leave a text empty pass this check, and
  // the one above, with any message.
  EXPECT_NE(s->Msg.find(c.msgContains), std::string::npos) << s->Msg;
  if (c.kind == landingKind::good) {
    EXPECT_EQ(s->Landing, "住宅一号");
    RunResult page = throughGate();
    EXPECT_TRUE(page.ok()) << page.err;
    EXPECT_EQ(page.out, "127.0.0.1");
  } else {
    EXPECT_FALSE(throughGate().ok());
  }
}

// "retry" stands for failures that show up while checking through the landing, "error" for a
// configuration that cannot be used until somebody changes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerLanding,
    ::testing::Values(landingCase{"Good", landingKind::good, "ok", "", ""},
                      landingCase{"WrongPassword", landingKind::wrongPassword, "retry",
                                  "检测出口失败：", "住宅 IP：用户名或密码不对"},
                      landingCase{"NotASocksPort", landingKind::notSocks, "retry", "检测出口失败：",
                                  "住宅 IP：SOCKS 握手被拒绝"},
                      landingCase{"Missing", landingKind::missing, "error",
                                  "这个住宅 IP 已经不存在了，请重新选择出口", ""},
                      landingCase{"DamagedPassword", landingKind::damagedPassword, "error",
                                  "住宅 IP「住宅一号」", "，请重新粘贴一次"}),
    [](const auto& info) { return info.param.name; });

TEST_F(runnerFixture, LandingThatGoesAwayEndsTheForwardAfterTwoFailedChecks) {
  landing_.emplace(SocksOptions{.auth = true});
  ASSERT_TRUE(landing_->start());
  ex_.Landing = "0badf00d";
  startRunner({landingTo(landing_->port(), landing_->user(), landing_->pass())});
  ASSERT_TRUE(seen_.next("ok")) << runner_->status().Msg;
  landing_->stop();
  auto r = seen_.next("retry");
  ASSERT_TRUE(r);
  // The landing's port is closed now, so connecting to it fails from the VPS side. This prefix
  // sets the case apart from a landing that accepts and then hangs up, which the next test covers.
  EXPECT_TRUE(startsWith(r->Msg, "从 VPS 连不上住宅 IP：")) << r->Msg;
  EXPECT_FALSE(throughGate().ok());
}

TEST_F(runnerFixture, OneFailedLandingCheckChangesNothingTwoEndTheForward) {
  landing_.emplace(SocksOptions{.auth = true});
  ASSERT_TRUE(landing_->start());
  // Standing between the VPS and the landing, the relay can fail a chosen number of checks while
  // the landing itself stays up, and it counts each attempt.
  flakyRelay relay(io_.ioc(), landing_->port());
  ex_.Landing = "0badf00d";
  startRunner({landingTo(relay.port(), landing_->user(), landing_->pass())});
  ASSERT_TRUE(seen_.next("ok")) << runner_->status().Msg;

  const int before = relay.accepted();
  // With n connections so far, the dropped one is n + 1 and the next check is n + 2. That one
  // succeeds, so there are never two failures in a row.
  relay.dropNext(1);
  // The dropped connection and one more after it: the forward lived on.
  ASSERT_TRUE(relay.waitAccepted(before + 2));
  EXPECT_EQ(runner_->status().State, "ok");
  // states() returns the whole log without moving next()'s position, so a short "retry" that has
  // already passed is caught too.
  for (const auto& st : seen_.states()) EXPECT_NE(st, "retry");
  EXPECT_TRUE(throughGate().ok());

  // Far more than the two failures needed, so no check in between can succeed and reset the count.
  relay.dropNext(1000);
  auto r = seen_.next("retry");
  ASSERT_TRUE(r);
  EXPECT_TRUE(startsWith(r->Msg, "住宅 IP：")) << r->Msg;
}

}  // namespace
}  // namespace tolm::split
