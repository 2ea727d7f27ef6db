// The exit runner's test fixture: a real sshd (its `ssh -D` is the system
// ssh), a real HTTPS what-is-my-IP service and real SOCKS5 landings
// (microsocks), and the helpers that look at a runner from outside: its ssh
// children, its gate's port and relays opened through it. Inside the test's
// namespace the service sees every caller as 127.0.0.1.
#pragma once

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
#include <list>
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
#include "split/exit/runner.h"
#include "split/exit/times.h"
#include "split/net/socks5.h"
#include "split/nettest.h"
#include "split/runner_doubles.h"

namespace tolm::split::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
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
inline std::vector<pid_t> childrenNamed(const std::string& comm) {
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
inline bool canListen(int port) {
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

inline bool startsWith(const std::string& s, const std::string& head) {
  return s.rfind(head, 0) == 0;
}

// Opens a relay through the gate to `target` on `s`: the greeting, then a
// CONNECT that the forward answers.
inline asio::awaitable<std::string> openRelay(tcp::socket& s, std::uint16_t gatePort,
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

inline asio::awaitable<std::string> readUntilClosed(tcp::socket& s) {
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

}  // namespace tolm::split::testing
