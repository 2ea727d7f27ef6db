// The exit runner against a real sshd (its `ssh -D` is the system ssh), a
// real HTTPS what-is-my-IP service and real SOCKS5 landings (microsocks).
// Inside the test's namespace the service sees every caller as 127.0.0.1.
#include "split/exit/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <regex>
#include <sstream>

#include "base/json.h"
#include "fixtures/curl.h"
#include "fixtures/https_server.h"
#include "fixtures/ports.h"
#include "fixtures/scoped_env.h"
#include "fixtures/services_env.h"
#include "fixtures/socks_server.h"
#include "fixtures/sshd_server.h"
#include "fixtures/temp_dir.h"
#include "platform/platform.h"
#include "split/exit/times.h"
#include "split/net/socks5.h"
#include "split/nettest.h"
#include "split/runner_doubles.h"
#include "ssh/device.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ioHarness;
using tolm::testing::curl;
using tolm::testing::HttpsOptions;
using tolm::testing::HttpsServer;
using tolm::testing::Reply;
using tolm::testing::RunResult;
using tolm::testing::ScopedEnv;
using tolm::testing::SocksOptions;
using tolm::testing::SocksServer;
using tolm::testing::SshdServer;
using tolm::testing::TempDir;

// Every interval of the runner is 200 times shorter here: 3 s of back-off is
// 15 ms, the ten-minute re-check 3 s, the landing check 300 ms.
constexpr int kScale = 200;
constexpr auto kBound = 60s;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The pids of our own children running `comm`.
std::vector<pid_t> childrenNamed(const std::string& comm) {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == self && state != 'Z' && line.substr(open + 1, close - open - 1) == comm) {
      out.push_back(std::stoi(line.substr(0, open)));
    }
  }
  return out;
}

// Every status the runner recorded, in order; next() walks them.
class recorder : public testing::statusLog {
 public:
  // The next recorded status that `pred` accepts, waiting up to `bound`.
  std::optional<exitStatus> next(const std::function<bool(const exitStatus&)>& pred,
                                 std::chrono::milliseconds bound = kBound) {
    std::optional<exitStatus> found;
    waitUntil(std::chrono::steady_clock::now() + bound, [&](const std::vector<exitStatus>& seen) {
      while (pos_ < seen.size()) {
        const exitStatus& s = seen[pos_++];
        if (pred(s)) {
          found = s;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& s : all()) out.push_back(s.State);
    return out;
  }
  std::optional<exitStatus> next(const std::string& state) {
    return next([state](const exitStatus& s) { return s.State == state; });
  }

 private:
  // Touched only inside waitUntil, under the log's lock.
  std::size_t pos_ = 0;
};

// True when a listener can take the port the way a gate does (the
// connections that the gate closed may still linger in TIME_WAIT).
bool canListen(int port) {
  asio::io_context io;
  tcp::acceptor ln(io);
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port));
  boost::system::error_code ec;
  ln.open(at.protocol(), ec);
  if (!ec) ln.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) ln.bind(at, ec);
  if (!ec) ln.listen(1, ec);
  return !ec;
}

bool startsWith(const std::string& s, const std::string& head) {
  return s.rfind(head, 0) == 0;
}

// The delay in a "…（N 秒后重连）" message, or -1.
int delayOf(const std::string& msg) {
  static const std::regex re("（([0-9]+) 秒后重连）$");
  std::smatch m;
  return std::regex_search(msg, m, re) ? std::stoi(m[1]) : -1;
}

// Opens a relay through the gate to `target` on `s`: the greeting, then a
// CONNECT that the forward answers.
asio::awaitable<std::string> openRelay(tcp::socket& s, std::uint16_t gatePort,
                                       std::uint16_t target) {
  auto [cec] = co_await s.async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), gatePort), kTuple);
  if (cec) co_return "connect: " + cec.message();
  if (auto g = co_await socks5Greet(s, "", ""); !g) co_return "greet: " + g.err().message;
  if (auto r = co_await socks5Request(s, "127.0.0.1", target); !r) {
    co_return "request: " + r.err().message;
  }
  co_return "relaying";
}

asio::awaitable<std::string> readUntilClosed(tcp::socket& s) {
  char buf[256];
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    if (ec) co_return ec == asio::error::eof ? "closed" : ec.message();
  }
}

// A TCP relay in front of a landing that can drop the next connections at
// once, and counts the connections it took.
class flakyRelay {
 public:
  flakyRelay(asio::io_context& ioc, std::uint16_t target)
      : s_(std::make_shared<state>(ioc, target)) {
    asio::co_spawn(s_->strand, serve(s_), asio::detached);
  }
  ~flakyRelay() {
    asio::post(s_->strand, [s = s_] {
      boost::system::error_code ignored;
      s->ln.close(ignored);
    });
  }

  std::uint16_t port() const { return s_->port; }
  void dropNext(int n) { s_->drop = n; }
  int accepted() const {
    std::lock_guard lk(s_->mu);
    return s_->accepted;
  }
  bool waitAccepted(int n) const {
    std::unique_lock lk(s_->mu);
    return s_->cv.wait_for(lk, kBound, [&] { return s_->accepted >= n; });
  }

 private:
  struct state {
    state(asio::io_context& ioc, std::uint16_t to)
        : strand(asio::make_strand(ioc)),
          ln(strand, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          port(ln.local_endpoint().port()),
          target(to) {}
    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor ln;
    std::uint16_t port;
    std::uint16_t target;
    std::atomic<int> drop{0};
    mutable std::mutex mu;
    std::condition_variable cv;
    int accepted = 0;
  };

  static asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from,
                                    std::shared_ptr<tcp::socket> to) {
    char buf[16384];
    for (;;) {
      auto [rec, n] = co_await from->async_read_some(asio::buffer(buf), kTuple);
      if (rec) break;
      auto [wec, m] = co_await asio::async_write(*to, asio::buffer(buf, n), kTuple);
      if (wec) break;
    }
    boost::system::error_code ignored;
    from->close(ignored);
    to->close(ignored);
  }

  static asio::awaitable<void> relay(std::shared_ptr<state> s, tcp::socket in) {
    auto ex = co_await asio::this_coro::executor;
    auto a = std::make_shared<tcp::socket>(std::move(in));
    auto b = std::make_shared<tcp::socket>(ex);
    auto [ec] = co_await b->async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), s->target), kTuple);
    if (ec) co_return;
    asio::co_spawn(ex, pump(a, b), asio::detached);
    asio::co_spawn(ex, pump(b, a), asio::detached);
  }

  static asio::awaitable<void> serve(std::shared_ptr<state> s) {
    for (;;) {
      auto [ec, conn] =
          co_await s->ln.async_accept(asio::make_strand(s->ln.get_executor()), kTuple);
      if (ec) co_return;
      {
        std::lock_guard lk(s->mu);
        ++s->accepted;
      }
      s->cv.notify_all();
      if (s->drop > 0) {
        --s->drop;
        continue;  // closed as it goes out of scope
      }
      asio::co_spawn(conn.get_executor(), relay(s, std::move(conn)), asio::detached);
    }
  }

  std::shared_ptr<state> s_;
};

class runnerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    scaleExitTimesForTests(kScale);
    ASSERT_TRUE(sshd_.start());
    ASSERT_TRUE(web_.start());
    tolm::testing::pointServicesAt(web_, env_);
    env_.emplace_back("LOCALAPPDATA", data_.path().string());
    // The system ssh reads ~/.ssh/config of the throw-away home.
    ASSERT_TRUE(tolm::testing::writeFile(sshd_.home() / ".ssh" / "config",
                                         tolm::testing::readFile(sshd_.sshConfig())));
    ex_.ID = "a1b2c3d4";
    ex_.Name = "东京";
    ex_.Host = SshdServer::alias();
    ex_.Expect = {"127.0.0.1"};
    ex_.Port = tolm::testing::freePort();
    ex_.Enabled = true;
  }

  void TearDown() override {
    if (runner_) runner_->close();
    runner_.reset();
    landing_.reset();
    EXPECT_TRUE(childrenNamed("ssh").empty());
    EXPECT_TRUE(childrenNamed("microsocks").empty());
  }

  // Puts the exit (and landings) into the configuration and starts a runner.
  void startRunner(std::vector<splitLanding> landings = {}) {
    owner_.edit([&](splitConfig& c) {
      c.Exits = {ex_};
      c.Landings = std::move(landings);
    });
    runner_ = std::make_unique<exitRun>(owner_, ex_.ID, io_.ioc().get_executor());
    runner_->observe([this](const exitStatus& s) { seen_.add(s); });
    runner_->restart();
  }

  // A landing in front of the SOCKS fixture, its password stored protected.
  splitLanding landingTo(std::uint16_t port, const std::string& user, const std::string& pass) {
    splitLanding l;
    l.ID = "0badf00d";
    l.Name = "住宅一号";
    l.Addr = "127.0.0.1";
    l.Port = port;
    l.User = user;
    if (!user.empty()) l.PassEnc = platform::protectSecret(pass).valueOr("");
    return l;
  }

  std::string gatePort() const { return std::to_string(ex_.Port); }
  // A page fetched through the gate as a browser would.
  RunResult throughGate() {
    return curl({"--socks5-hostname", "127.0.0.1:" + gatePort(), "--cacert", web_.caFile().string(),
                 web_.url("/ip4")});
  }
  // The gate's status answer, parsed.
  json statusRequest(const std::string& query = "") {
    RunResult r = curl({"http://127.0.0.1:" + gatePort() + "/tolm/status" + query});
    EXPECT_TRUE(r.ok()) << r.err;
    return json::parse(r.out, nullptr, false);
  }
  void killSSH() {
    auto pids = childrenNamed("ssh");
    ASSERT_EQ(pids.size(), 1u);
    ::kill(pids.front(), SIGKILL);
  }

  ioHarness io_{4};
  SshdServer sshd_;
  HttpsServer web_{HttpsOptions{.ipPaths = {"/ip4", "/any", "/fb"}}};
  TempDir data_{"tolm-runner-"};
  std::list<ScopedEnv> env_;
  std::optional<SocksServer> landing_;
  testing::fakeOwner owner_;
  recorder seen_;
  splitExit ex_;
  std::unique_ptr<exitRun> runner_;
};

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
    conf.replace(conf.find(SshdServer::alias()), SshdServer::alias().size(), ex_.Host);
    ASSERT_TRUE(tolm::testing::writeFile(ssh::deviceSSHConfigPath(), conf));
    fs::remove(sshd_.home() / ".ssh" / "config");
  }
  startRunner();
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
  EXPECT_FALSE(throughGate().ok());
  EXPECT_EQ(statusRequest()["ips"], nullptr);
  // After the wait it tries again.
  auto again = seen_.next("retry");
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
  EXPECT_EQ(io_.run(readUntilClosed(relay), 20s), "closed");
  // The upstream side of the relay is closed as well.
  ioHarness::wait(std::move(peer), 20s);
}

// ---- Failures and back-off -----------------------------------------------

TEST_F(runnerFixture, KillingSSHGivesRetryAndReconnects) {
  startRunner();
  ASSERT_TRUE(seen_.next("ok")) << runner_->status().Msg;
  killSSH();
  auto r = seen_.next("retry");
  ASSERT_TRUE(r);
  EXPECT_TRUE(startsWith(r->Msg, "SSH 连接断开：")) << r->Msg;
  EXPECT_EQ(delayOf(r->Msg), 3) << r->Msg;
  auto again = seen_.next("retry");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Msg, "正在重新连接 " + ex_.Host);
  EXPECT_TRUE(seen_.next("ok"));
}

TEST_F(runnerFixture, QuickFailuresBackOffAndALongTryStartsOver) {
  sshd_.stop();
  startRunner();
  std::vector<int> delays;
  std::optional<std::int64_t> since;
  while (delays.size() < 7) {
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
  EXPECT_EQ(delays, (std::vector<int>{3, 6, 12, 24, 48, 96, 96}));

  ASSERT_TRUE(sshd_.start());
  ASSERT_TRUE(seen_.next("ok"));
  // Once the ten-minute re-check has run, the try has lasted over a minute.
  const int asked = web_.requests("/ip4");
  ASSERT_TRUE(web_.waitForRequests("/ip4", asked + 1, kBound));
  ASSERT_TRUE(seen_.next("ok"));
  killSSH();
  auto r = seen_.next([](const exitStatus& s) { return delayOf(s.Msg) >= 0; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(startsWith(r->Msg, "SSH 连接断开：")) << r->Msg;
  EXPECT_EQ(delayOf(r->Msg), 3);
}

TEST_F(runnerFixture, CloseWhileSSHIsStillConnectingEndsItAtOnce) {
  // A server that takes the connection and never says a word.
  tcp::acceptor silent(io_.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto accepted = io_.start([](tcp::acceptor& ln) -> asio::awaitable<tcp::socket> {
    auto [ec, s] = co_await ln.async_accept(kTuple);
    co_return std::move(s);
  }(silent));
  ASSERT_TRUE(tolm::testing::writeFile(sshd_.home() / ".ssh" / "config",
                                       "Host tolm-silent\n  HostName 127.0.0.1\n  Port " +
                                           std::to_string(silent.local_endpoint().port()) + "\n"));
  ex_.Host = "tolm-silent";
  startRunner();
  ASSERT_TRUE(seen_.next("starting"));
  tcp::socket held = ioHarness::wait(std::move(accepted), kBound);
  ASSERT_TRUE(held.is_open());
  EXPECT_EQ(childrenNamed("ssh").size(), 1u) << runner_->status().Msg;
  auto closing = std::async(std::launch::async, [this] { runner_->close(); });
  ASSERT_EQ(closing.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(childrenNamed("ssh").empty());
  EXPECT_TRUE(canListen(ex_.Port));
}

// ---- The gate's port -----------------------------------------------------

TEST_F(runnerFixture, PortHeldByAnotherProgramIsTakenOnceReleased) {
  auto holder = std::make_unique<tcp::acceptor>(
      io_.ioc(),
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(ex_.Port)));
  startRunner();
  auto e = seen_.next("error");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Msg, "本机端口 " + gatePort() + " 被其他程序占用，等待释放");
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
  EXPECT_TRUE(childrenNamed("ssh").empty());
  EXPECT_FALSE(throughGate().ok());
  EXPECT_FALSE(statusRequest().is_discarded());  // the gate still answers
  EXPECT_FALSE(canListen(ex_.Port));
  runner_->close();
  EXPECT_FALSE(tolm::testing::accepting(static_cast<std::uint16_t>(ex_.Port)));
  EXPECT_TRUE(canListen(ex_.Port));
}

// ---- Landings ------------------------------------------------------------

enum class landingKind { good, wrongPassword, notSocks, missing, damagedPassword };

struct landingCase {
  std::string name;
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
      l.PassEnc = platform::protectSecret(landing_->pass() + "x").valueOr("");
      break;
    case landingKind::notSocks:
      l.Port = sshd_.port();  // answers with its own banner
      break;
    case landingKind::missing:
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
  EXPECT_TRUE(startsWith(r->Msg, "从 VPS 连不上住宅 IP：")) << r->Msg;
  EXPECT_FALSE(throughGate().ok());
}

TEST_F(runnerFixture, OneFailedLandingCheckChangesNothingTwoEndTheForward) {
  landing_.emplace(SocksOptions{.auth = true});
  ASSERT_TRUE(landing_->start());
  flakyRelay relay(io_.ioc(), landing_->port());
  ex_.Landing = "0badf00d";
  startRunner({landingTo(relay.port(), landing_->user(), landing_->pass())});
  ASSERT_TRUE(seen_.next("ok")) << runner_->status().Msg;

  const int before = relay.accepted();
  relay.dropNext(1);
  // The dropped connection and one more after it: the forward lived on.
  ASSERT_TRUE(relay.waitAccepted(before + 2));
  EXPECT_EQ(runner_->status().State, "ok");
  for (const auto& st : seen_.states()) EXPECT_NE(st, "retry");
  EXPECT_TRUE(throughGate().ok());

  relay.dropNext(1000);
  auto r = seen_.next("retry");
  ASSERT_TRUE(r);
  EXPECT_TRUE(startsWith(r->Msg, "住宅 IP：")) << r->Msg;
}

}  // namespace
}  // namespace tolm::split
