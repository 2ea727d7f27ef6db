// The proxy import end to end: the system ssh as the test forward to a real
// sshd, real SOCKS5 landings (microsocks) behind it, and a real HTTPS
// what-is-my-IP and geolocation service. The probe is the detection and place
// lookup through the chain; a small stand-in keeps the configuration the way
// the split manager does (copy, edit, save, replace).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "fixtures/https_server.h"
#include "fixtures/ports.h"
#include "fixtures/scoped_env.h"
#include "fixtures/services_env.h"
#include "fixtures/socks_server.h"
#include "fixtures/sshd_server.h"
#include "fixtures/temp_dir.h"
#include "platform/platform.h"
#include "split/exit/detect.h"
#include "split/exit/geolookup.h"
#include "split/lines/proxy.h"
#include "split/nettest.h"

namespace tolm::split {
namespace {

using namespace std::chrono_literals;
using testing::ioHarness;
using tolm::testing::HttpsOptions;
using tolm::testing::HttpsServer;
using tolm::testing::ScopedEnv;
using tolm::testing::SocksOptions;
using tolm::testing::SocksServer;
using tolm::testing::SshdServer;
using tolm::testing::TempDir;

constexpr auto kBound = 60s;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A TCP service that is no SOCKS5 proxy: it answers every connection like a
// web server and closes.
class notSocks {
 public:
  explicit notSocks(asio::io_context& ioc)
      : ln_(std::make_shared<tcp::acceptor>(
            ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))) {
    asio::co_spawn(ioc, serve(ln_), asio::detached);
  }
  ~notSocks() {
    asio::post(ln_->get_executor(), [ln = ln_] {
      boost::system::error_code ignored;
      ln->close(ignored);
    });
  }
  int port() const { return ln_->local_endpoint().port(); }

 private:
  static asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> ln) {
    for (;;) {
      auto [ec, s] = co_await ln->async_accept(kTuple);
      if (ec) co_return;
      char buf[64];
      co_await s.async_read_some(asio::buffer(buf), kTuple);
      static const std::string reply = "HTTP/1.1 400 Bad Request\r\n\r\n";
      co_await asio::async_write(s, asio::buffer(reply), kTuple);
    }
  }
  std::shared_ptr<tcp::acceptor> ln_;
};

// The split manager as far as the import sees it: the live configuration
// under its lock, saved on every edit, and the filed probes.
class fakeManager {
 public:
  explicit fakeManager(std::filesystem::path file) : file_(std::move(file)) {}

  result<splitLanding> putLanding(const proxyLine& p, const probeResult& probe) {
    std::lock_guard lk(mu_);
    savedOn_.insert(std::this_thread::get_id());
    splitConfig copy = cfg_;
    auto r = putLandingIn(copy, p, probe, 1'800'000'000);
    if (!r) return r.err();
    if (auto s = saveSplitConfig(file_, copy); !s) return s.err();
    cfg_ = std::move(copy);
    restarted_.insert(restarted_.end(), r->restart.begin(), r->restart.end());
    return r->landing;
  }
  void storeProbe(const std::string& host, const std::string& landing, const probeResult&) {
    std::lock_guard lk(mu_);
    probes_.push_back(host + "|" + landing);
  }
  template <class F>
  void edit(F f) {
    std::lock_guard lk(mu_);
    f(cfg_);
  }
  splitConfig config() {
    std::lock_guard lk(mu_);
    return cfg_;
  }
  std::vector<std::string> probes() {
    std::lock_guard lk(mu_);
    return probes_;
  }
  std::vector<std::string> restarted() {
    std::lock_guard lk(mu_);
    return restarted_;
  }
  // The threads the saves ran on.
  std::set<std::thread::id> savedOn() {
    std::lock_guard lk(mu_);
    return savedOn_;
  }

 private:
  std::filesystem::path file_;
  std::mutex mu_;
  splitConfig cfg_;
  std::vector<std::string> probes_;
  std::vector<std::string> restarted_;
  std::set<std::thread::id> savedOn_;
};

// The probe with a gate after the detection: while closed, every probe that
// detected IPs waits there, so the test sees how many run at once.
class heldProbe {
 public:
  asio::awaitable<result<probeResult>> operator()(stopSignal stop,
                                                  std::shared_ptr<const socksHop> hop) {
    enter();
    auto ips = co_await detectExit(stop.childFor(40s), hop);
    if (!ips) {
      leave(false);
      co_return ips.err();
    }
    arrive();
    co_await sleepFor(open_, kBound);
    auto geo = co_await lookupGeo(stop.childFor(12s), hop);
    leave(true);
    co_return probeResult{*ips, geo.valueOr({}), std::chrono::system_clock::now()};
  }

  void close() { open_ = stopSignal(); }
  void open() { open_.fire(); }
  bool waitHeld(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kBound, [&] { return held_ >= n; });
  }
  int inFlight() {
    std::lock_guard lk(mu_);
    return inFlight_;
  }
  int most() {
    std::lock_guard lk(mu_);
    return most_;
  }

 private:
  void enter() {
    std::lock_guard lk(mu_);
    most_ = std::max(most_, ++inFlight_);
  }
  void arrive() {
    std::lock_guard lk(mu_);
    ++held_;
    cv_.notify_all();
  }
  void leave(bool wasHeld) {
    std::lock_guard lk(mu_);
    --inFlight_;
    if (wasHeld) --held_;
  }

  stopSignal open_ = [] {
    stopSignal s;
    s.fire();
    return s;
  }();
  std::mutex mu_;
  std::condition_variable cv_;
  int inFlight_ = 0;
  int held_ = 0;
  int most_ = 0;
};

splitLine lineOf(std::string host, std::string online) {
  splitLine l;
  l.Host = std::move(host);
  l.Name = l.Host;
  l.Online = std::move(online);
  return l;
}

class ProxyImport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sshd_.start());
    ASSERT_TRUE(web_.start());
    tolm::testing::pointServicesAt(web_, env_);
    env_.emplace_back("LOCALAPPDATA", data_.path().string());
    // The system ssh reads ~/.ssh/config of the throw-away home.
    ASSERT_TRUE(tolm::testing::writeFile(sshd_.home() / ".ssh" / "config",
                                         tolm::testing::readFile(sshd_.sshConfig())));
  }

  SocksServer& landing() {
    auto& l = landings_.emplace_back();
    EXPECT_TRUE(l.start());
    return l;
  }
  static std::string colonLine(const SocksServer& l, const std::string& pass) {
    return l.host() + ":" + std::to_string(l.port()) + ":" + l.user() + ":" + pass;
  }

  proxyImport deps(std::vector<splitLine> lines = {}) {
    proxyImport with;
    with.lines = std::move(lines);
    with.probe = [this](stopSignal s, std::shared_ptr<const socksHop> hop) {
      return probe_(std::move(s), std::move(hop));
    };
    with.save = [this](const proxyLine& p, const probeResult& r) { return mgr_.putLanding(p, r); };
    with.saveOn = saver_.get_executor();
    with.remember = [this](const std::string& h, const std::string& id, const probeResult& r) {
      mgr_.storeProbe(h, id, r);
    };
    with.forward = [this](stopSignal s,
                          std::string host) -> asio::awaitable<result<dynamicForward>> {
      auto f = co_await startDynamicForward(std::move(s), std::move(host));
      if (f) forwards_.push_back(*f);
      co_return f;
    };
    return with;
  }

  result<std::vector<proxyResult>> import(const std::string& text, const std::string& testHost,
                                          std::vector<splitLine> lines = {}) {
    return io_.run(addProxies(stopSignal(), text, testHost, deps(std::move(lines))), 120s);
  }

  SshdServer sshd_;
  HttpsServer web_{HttpsOptions{.ipPaths = {"/ip4", "/any", "/fb"}}};
  TempDir data_{"tolm-import-"};
  std::list<ScopedEnv> env_;
  std::list<SocksServer> landings_;
  // The thread the saves must run on, none of io_'s.
  std::thread::id saverThread() {
    std::promise<std::thread::id> id;
    asio::post(saver_, [&] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
  }

  ioHarness io_{2};
  asio::thread_pool saver_{1};
  fakeManager mgr_{data_.path() / "TolmVPS" / "split.json"};
  heldProbe probe_;
  std::vector<dynamicForward> forwards_;
};

TEST_F(ProxyImport, GoodAndBadProxiesFourAtATime) {
  std::vector<SocksServer*> good;
  for (int i = 0; i < 6; ++i) good.push_back(&landing());
  notSocks web(io_.ioc());
  const int closedPort = tolm::testing::freePort();

  std::string text = "# 今天买的\n";
  for (auto* l : good) text += colonLine(*l, l->pass()) + "\n";  // lines 2..7
  text += colonLine(*good[0], "wrong") + "\n";                   // 8: a repeat, dropped
  text += "127.0.0.1:" + std::to_string(good[0]->port()) + ":nobody:wrong\n";  // 9
  text += "127.0.0.1:" + std::to_string(web.port()) + "\n";                    // 10
  text += "127.0.0.1:" + std::to_string(closedPort) + "\n";                    // 11
  text += "http://127.0.0.1:8080\n";                                           // 12

  probe_.close();
  // No test server is named: the online line is picked.
  auto pending = io_.start(addProxies(
      stopSignal(), text, "", deps({lineOf("down", "no"), lineOf(SshdServer::alias(), "yes")})));
  // Four proxies reach the service and wait; no fifth one has started.
  ASSERT_TRUE(probe_.waitHeld(4));
  EXPECT_EQ(probe_.inFlight(), 4);
  EXPECT_EQ(web_.requests("/ip4"), 4);
  probe_.open();
  auto got = ioHarness::wait(std::move(pending), 120s);
  ASSERT_TRUE(got) << got.err().message;
  EXPECT_EQ(probe_.most(), 4);
  EXPECT_EQ(web_.requests("/ip4"), 6);
  EXPECT_EQ(web_.requests("/json"), 6);

  ASSERT_EQ(got->size(), 10u);
  const splitConfig cfg = mgr_.config();
  ASSERT_EQ(cfg.Landings.size(), 6u);
  // Every save ran on the saving thread, none on a thread of the network.
  EXPECT_EQ(mgr_.savedOn(), (std::set<std::thread::id>{saverThread()}));
  for (int i = 0; i < 6; ++i) {
    const proxyResult& r = (*got)[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.Line, i + 2);
    EXPECT_TRUE(r.OK) << r.Msg;
    EXPECT_EQ(r.IPs, (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(r.CC, "JP");
    EXPECT_EQ(r.Place, "东京");
    const splitLanding* l = cfg.findLanding(r.ID);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Name, r.Name);
    EXPECT_EQ(l->Port, good[i]->port());
    EXPECT_EQ(l->IPs, r.IPs);
    EXPECT_EQ(l->City, "Tokyo");
    auto plain = platform::unprotectSecret(l->PassEnc);
    ASSERT_TRUE(plain) << plain.err().message;
    EXPECT_EQ(*plain, good[i]->pass());
  }
  // Every new landing has a name of its own, made from the place.
  std::set<std::string> names;
  for (const auto& l : cfg.Landings) names.insert(l.Name);
  EXPECT_EQ(names.size(), 6u);
  EXPECT_TRUE(names.count("东京住宅"));
  EXPECT_TRUE(names.count("东京住宅 2"));

  const std::vector<std::pair<int, std::string>> failed = {
      {9, "用户名或密码不对"},
      {10, "对方不是 SOCKS5 代理，或者需要用户名和密码"},
      {11, "连不上这个住宅 IP：地址或端口不对，或者已经过期"},
      {12, "这是 HTTP 代理，只支持 SOCKS5"},
  };
  for (std::size_t i = 0; i < failed.size(); ++i) {
    const proxyResult& r = (*got)[6 + i];
    EXPECT_EQ(r.Line, failed[i].first);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Msg, failed[i].second);
    EXPECT_TRUE(r.ID.empty());
  }
  // Probes were filed for the picked test server, and its forward has ended.
  EXPECT_EQ(mgr_.probes().size(), 6u);
  EXPECT_EQ(mgr_.probes().front().rfind(SshdServer::alias() + "|", 0), 0u);
  ASSERT_EQ(forwards_.size(), 1u);
  EXPECT_TRUE(forwards_[0].ended.stopped());
}

TEST_F(ProxyImport, RepeatedImportUpdatesInPlace) {
  SocksServer& l = landing();
  auto first = import(
      "socks5://" + l.user() + ":" + l.pass() + "@127.0.0.1:" + std::to_string(l.port()) + "/",
      SshdServer::alias());
  ASSERT_TRUE(first) << first.err().message;
  ASSERT_EQ(first->size(), 1u);
  ASSERT_TRUE((*first)[0].OK) << (*first)[0].Msg;
  const std::string id = (*first)[0].ID;

  mgr_.edit([&](splitConfig& c) {
    c.Landings[0].Confirmed = {"127.0.0.1"};
    c.Exits = {{.ID = "e0000001",
                .Name = "甲",
                .Host = "a",
                .Expect = {"127.0.0.1"},
                .Port = 18401,
                .Enabled = true,
                .Landing = id},
               {.ID = "e0000002",
                .Name = "乙",
                .Host = "b",
                .Expect = {"127.0.0.1"},
                .Port = 18402,
                .Enabled = false,
                .Landing = id}};
  });
  // The same address, port and user in the at-sign form without a scheme.
  auto again = import("\n\n" + l.user() + ":" + l.pass() + "@127.0.0.1:" + std::to_string(l.port()),
                      SshdServer::alias());
  ASSERT_TRUE(again) << again.err().message;
  ASSERT_EQ(again->size(), 1u);
  const proxyResult& r = (*again)[0];
  EXPECT_TRUE(r.OK) << r.Msg;
  EXPECT_EQ(r.Line, 3);
  EXPECT_EQ(r.ID, id);
  EXPECT_EQ(r.Name, (*first)[0].Name);

  const splitConfig cfg = mgr_.config();
  ASSERT_EQ(cfg.Landings.size(), 1u);
  EXPECT_EQ(cfg.Landings[0].Confirmed, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(mgr_.restarted(), (std::vector<std::string>{"e0000001"}));
  // What was saved is what the file holds.
  auto onDisk = loadSplitConfig(data_.path() / "TolmVPS" / "split.json");
  ASSERT_TRUE(onDisk) << onDisk.err().message;
  EXPECT_EQ(onDisk->Landings, cfg.Landings);
}

}  // namespace
}  // namespace tolm::split
