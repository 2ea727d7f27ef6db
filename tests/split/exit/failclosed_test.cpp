// The gate of a runner passes only through an exit whose IP was checked and
// found allowed. These tests hold the IP check open (the what-is-my-IP
// service answers only when the test lets it) and look at the gate while the
// runner is in the middle of it: at its first check, after a restart, after
// the forward died, after a change of landing, and while a re-check finds
// another IP.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "split/exit/runner_fixture.h"
#include "split/exit_site.h"

namespace tolm::split {
namespace {

using namespace testing;

const std::string kOtherIP = "198.51.100.7";

// Takes a port that somebody else left and counts the connections that come
// to it, closing each at once: a local program that would read what a stale
// hop sent there.
class portSquatter {
 public:
  portSquatter(asio::io_context& ioc, std::uint16_t port) : s_(std::make_shared<state>(ioc)) {
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    boost::system::error_code ec;
    s_->ln.open(at.protocol(), ec);
    if (!ec) s_->ln.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) s_->ln.bind(at, ec);
    if (!ec) s_->ln.listen(8, ec);
    bound_ = !ec;
    if (bound_) asio::co_spawn(s_->ln.get_executor(), serve(s_), asio::detached);
  }
  ~portSquatter() {
    asio::post(s_->ln.get_executor(), [s = s_] {
      boost::system::error_code ignored;
      s->ln.close(ignored);
    });
  }
  bool bound() const { return bound_; }
  int accepted() const { return s_->accepted; }

 private:
  struct state {
    explicit state(asio::io_context& ioc) : ln(asio::make_strand(ioc)) {}
    tcp::acceptor ln;
    std::atomic<int> accepted{0};
  };
  static asio::awaitable<void> serve(std::shared_ptr<state> s) {
    for (;;) {
      auto [ec, conn] = co_await s->ln.async_accept(kTuple);
      if (ec) co_return;
      ++s->accepted;
    }
  }
  std::shared_ptr<state> s_;
  bool bound_ = false;
};

// The local port of the one running `ssh -D`, or 0.
std::uint16_t forwardPort() {
  auto pids = childrenNamed("ssh");
  if (pids.size() != 1) return 0;
  std::ifstream in("/proc/" + std::to_string(pids.front()) + "/cmdline");
  std::vector<std::string> args;
  for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-D" && startsWith(args[i + 1], "127.0.0.1:")) {
      return static_cast<std::uint16_t>(std::stoi(args[i + 1].substr(10)));
    }
  }
  return 0;
}

class failClosedFixture : public runnerFixture {
 protected:
  void SetUp() override {
    runnerFixture::SetUp();
    // No re-check comes between a test and the check it holds.
    scaleExitTimeForTests(&exitTimes::recheck, 1);
    for (const char* name : {"TOLM_IP4_URL", "TOLM_IPANY_URL", "TOLM_IP4_FALLBACK_URL"}) {
      ipEnv_.emplace_back(name, ip_.ipURL());
    }
  }

  // Whether a browser's SOCKS5 CONNECT to the page server through the gate
  // is answered; a refused one must not reach the page server either.
  bool gateRelays() {
    const int before = site_.connections();
    tcp::socket s(io_.ioc());
    const bool relayed =
        io_.run(openRelay(s, static_cast<std::uint16_t>(ex_.Port), site_.port())) == "relaying";
    if (!relayed) {
      EXPECT_EQ(site_.connections(), before);
    }
    return relayed;
  }

  // Everything that a browser or the extension can see of the exit says
  // that it does not pass: no relay, a status that is not "ok" and names no
  // IP, and no "ok" recorded since `from`.
  void expectRefusing(std::size_t from) {
    EXPECT_FALSE(gateRelays());
    const json st = statusRequest();
    EXPECT_NE(st["state"], "ok");
    EXPECT_EQ(st["ok"], false);
    EXPECT_EQ(st["ips"], nullptr);
    const auto all = seen_.all();
    for (std::size_t i = from; i < all.size(); ++i) EXPECT_NE(all[i].State, "ok") << i;
  }

  // The first "ok" recorded at or after `from`.
  std::optional<exitStatus> okFrom(std::size_t from) {
    std::optional<exitStatus> found;
    seen_.waitUntil(std::chrono::steady_clock::now() + kBound,
                    [&](const std::vector<exitStatus>& seen) {
                      for (std::size_t i = from; i < seen.size(); ++i) {
                        if (seen[i].State == "ok") {
                          found = seen[i];
                          return true;
                        }
                      }
                      return false;
                    });
    return found;
  }

  // The what-is-my-IP service of every detection endpoint; the page server
  // that relays are opened to.
  exitSite ip_{io_.ioc()};
  exitSite site_{io_.ioc()};
  std::list<ScopedEnv> ipEnv_;  // undone before the fixture's own settings
};

// ---- The first check -----------------------------------------------------

TEST_F(failClosedFixture, GateRefusesWhileTheFirstCheckRuns) {
  ip_.holdAfter(0);
  startRunner();
  ASSERT_TRUE(ip_.waitHeld(1));
  // ssh's forward is up and answering; only the check is missing.
  ASSERT_NE(forwardPort(), 0);
  EXPECT_EQ(runner_->status().State, "starting");
  expectRefusing(0);

  ip_.release();
  ASSERT_TRUE(seen_.next("ok")) << runner_->status().Msg;
  EXPECT_TRUE(gateRelays());
}

TEST_F(failClosedFixture, MismatchingFirstCheckNeverPasses) {
  ip_.answer(kOtherIP);
  // The first round (two endpoints) is answered; whatever asks after it,
  // a re-check or the next try, is held, so nothing later can hide a gate
  // that passed in between.
  ip_.holdAfter(2);
  startRunner();
  auto first = seen_.next([](const exitStatus& s) { return s.State != "starting"; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->State, "mismatch") << first->Msg;
  expectRefusing(0);
  ASSERT_TRUE(ip_.waitHeld(1));
  expectRefusing(0);
}

// ---- Later windows -------------------------------------------------------

// How a verified exit is made to check its IP again.
enum class window { restart, forwardDied, landingChanged };

struct windowCase {
  std::string name;
  window how;
};

void PrintTo(const windowCase& c, std::ostream* os) {
  *os << c.name;
}

class GateDuringANewCheck : public failClosedFixture,
                            public ::testing::WithParamInterface<windowCase> {};

TEST_P(GateDuringANewCheck, RefusesUntilTheNewForwardIsVerified) {
  const window how = GetParam().how;
  std::optional<SocksServer> second;
  std::vector<splitLanding> landings;
  if (how == window::landingChanged) {
    landing_.emplace(SocksOptions{.auth = true});
    ASSERT_TRUE(landing_->start());
    second.emplace(SocksOptions{.auth = true});
    ASSERT_TRUE(second->start());
    landings = {landingTo(landing_->port(), landing_->user(), landing_->pass()),
                landingTo(second->port(), second->user(), second->pass())};
    landings[1].ID = "cafebabe";
    landings[1].Name = "住宅二号";
    ex_.Landing = landings[0].ID;
  }
  startRunner(landings);
  ASSERT_TRUE(seen_.next("ok")) << runner_->status().Msg;
  ASSERT_TRUE(gateRelays());
  const std::uint16_t oldForward = forwardPort();
  ASSERT_NE(oldForward, 0);

  ip_.holdAfter(0);
  const std::size_t from = seen_.count();
  switch (how) {
    case window::restart:
      runner_->restart();
      break;
    case window::forwardDied:
      killSSH();
      break;
    case window::landingChanged:
      owner_.edit([](splitConfig& c) { c.Exits.front().Landing = "cafebabe"; });
      runner_->restart();
      EXPECT_EQ(runner_->status().Landing, "住宅二号");
      // Only the new landing can carry the next check.
      landing_->stop();
      break;
  }
  ASSERT_TRUE(ip_.waitHeld(1));
  // The old forward is gone and a new one waits for its check. Whoever
  // takes the old forward's port now gets nothing from the gate.
  const std::uint16_t newForward = forwardPort();
  ASSERT_NE(newForward, 0);
  // (Should the new forward have the old port, a stale hop would relay
  // through it, which expectRefusing sees; a port taken by another program
  // meanwhile is left to it.)
  std::optional<portSquatter> squatter;
  if (newForward != oldForward) squatter.emplace(io_.ioc(), oldForward);
  expectRefusing(from);
  if (squatter && squatter->bound()) {
    EXPECT_EQ(squatter->accepted(), 0);
  }

  ip_.release();
  auto ok = okFrom(from);
  ASSERT_TRUE(ok) << runner_->status().Msg;
  if (how == window::landingChanged) {
    EXPECT_EQ(ok->Landing, "住宅二号");
  }
  EXPECT_TRUE(gateRelays());
}

INSTANTIATE_TEST_SUITE_P(Windows, GateDuringANewCheck,
                         ::testing::Values(windowCase{"Restart", window::restart},
                                           windowCase{"ForwardDied", window::forwardDied},
                                           windowCase{"LandingChanged", window::landingChanged}),
                         [](const auto& info) { return info.param.name; });

// ---- The re-check --------------------------------------------------------

TEST_F(failClosedFixture, ReCheckThatFindsAnotherIPCutsBeforeAnythingPasses) {
  scaleExitTimeForTests(&exitTimes::recheck, kScale);
  startRunner();
  ASSERT_TRUE(seen_.next("ok")) << runner_->status().Msg;
  tcp::socket relay(io_.ioc());
  ASSERT_EQ(io_.run(openRelay(relay, static_cast<std::uint16_t>(ex_.Port), site_.port())),
            "relaying");

  // While a re-check is on its way the verified exit keeps passing.
  ip_.holdAfter(0);
  ASSERT_TRUE(ip_.waitHeld(1));
  EXPECT_EQ(runner_->status().State, "ok");
  EXPECT_TRUE(gateRelays());

  const std::size_t from = seen_.count();
  ip_.answer(kOtherIP);
  // The re-check's second endpoint is answered too; the next try is held,
  // so the state stays where the re-check left it.
  ip_.release(1);
  auto after = seen_.next([](const exitStatus& s) { return s.State != "ok"; });
  ASSERT_TRUE(after);
  EXPECT_EQ(after->State, "mismatch") << after->Msg;
  EXPECT_EQ(io_.run(readUntilClosed(relay), 20s), "closed");
  expectRefusing(seen_.count());
  // No status ever named the new address as verified.
  const auto all = seen_.all();
  for (std::size_t i = from; i < all.size(); ++i) {
    EXPECT_TRUE(all[i].State != "ok" || all[i].IPs == std::vector<std::string>{"127.0.0.1"}) << i;
  }
}

}  // namespace
}  // namespace tolm::split
