// The exit gate with real SOCKS5 servers (microsocks) behind it, real HTTPS
// targets, and curl and our own client in front of it.
#include "split/net/gate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fixtures/https_server.h"
#include "fixtures/process.h"
#include "fixtures/scoped_env.h"
#include "fixtures/socks_server.h"
#include "fixtures/wait.h"
#include "split/net/countingforward.h"
#include "split/net/hopclient.h"
#include "split/net/socks5.h"
#include "split/nettest.h"

namespace tolm::split {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::countingForward;
using testing::ioHarness;
using tolm::testing::HttpsOptions;
using tolm::testing::HttpsServer;
using tolm::testing::ScopedEnv;
using tolm::testing::SocksOptions;
using tolm::testing::SocksServer;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Everything the peer sends until it closes.
asio::awaitable<std::string> readUntilClosed(tcp::socket& s) {
  std::string got;
  std::vector<char> buf(65536);
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    got.append(buf.data(), n);
    if (ec) co_return got;
  }
}

exitStatus sampleStatus() {
  exitStatus s;
  s.ExitID = "a1b2c3d4";
  s.Name = "东京";
  s.Host = "tolm-vps-1";
  s.Port = 18401;
  s.Enabled = true;
  s.State = "ok";
  s.OK = true;
  s.IPs = {"203.0.113.5"};
  s.Expect = {"203.0.113.0/24"};
  s.Since = 1700000000;
  s.Checked = 1700000100;
  return s;
}

// A gate on a free loopback port, with a status function that answers
// sampleStatus() and a hello function that records the profiles.
class gateFixture : public ::testing::Test {
 protected:
  // Limits a fifth as long, so that a silent peer ends in 2 seconds.
  void SetUp() override {
    shortenNetLimitsForTests(5);
    tcp::acceptor ln(io_.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port_ = ln.local_endpoint().port();
    gate_ = newExitGate(
        std::move(ln), [] { return sampleStatus(); },
        [this](const std::string& p) {
          std::lock_guard lk(mu_);
          hellos_.push_back(p);
        });
  }

  // No connection of the gate may outlive the io_context threads that run it.
  void TearDown() override {
    gate_->Close();
    EXPECT_TRUE(tolm::testing::eventually([&] { return gate_->openConnections() == 0; }));
    shortenNetLimitsForTests(1);
  }

  std::string gateAddr() const { return "127.0.0.1:" + std::to_string(port_); }

  std::vector<std::string> hellos() {
    std::lock_guard lk(mu_);
    return hellos_;
  }

  // Connects, writes `send` in one piece and reads until the gate closes.
  std::string exchange(std::string send, std::chrono::milliseconds bound = 20s) {
    return io_.run(exchangeCo(port_, std::move(send)), bound);
  }

  static asio::awaitable<std::string> exchangeCo(std::uint16_t port, std::string send) {
    tcp::socket s(co_await asio::this_coro::executor);
    auto [cec] =
        co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), kTuple);
    if (cec) co_return "connect failed";
    if (!send.empty()) co_await asio::async_write(s, asio::buffer(send), kTuple);
    co_return co_await readUntilClosed(s);
  }

  ioHarness io_;
  std::uint16_t port_ = 0;
  std::unique_ptr<exitGate> gate_;
  std::mutex mu_;
  std::vector<std::string> hellos_;
};

std::shared_ptr<const socksHop> hopTo(const SocksServer& forward,
                                      std::shared_ptr<const landingHop> landing = nullptr) {
  return std::make_shared<const socksHop>(
      socksHop{"127.0.0.1:" + std::to_string(forward.port()), std::move(landing)});
}

std::string connectTo(std::uint16_t port) {
  return *requestBytes("127.0.0.1", port);
}

// ---- Refusals ------------------------------------------------------------

enum class upstreamKind { none, live, dead, cut };

struct refusalCase {
  std::string name;
  friend void PrintTo(const refusalCase& c, std::ostream* os) { *os << c.name; }
  upstreamKind upstream;
  std::string send;
};

class GateRefusal : public gateFixture, public ::testing::WithParamInterface<refusalCase> {};

TEST_P(GateRefusal, ClosesWithoutAByte) {
  const refusalCase& c = GetParam();
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  switch (c.upstream) {
    case upstreamKind::none:
      break;
    case upstreamKind::live:
      gate_->publish(hopTo(forward));
      break;
    case upstreamKind::dead:
      gate_->publish(hopTo(forward));
      forward.stop();
      break;
    case upstreamKind::cut:
      gate_->publish(hopTo(forward));
      gate_->Cut();
      break;
  }
  EXPECT_EQ(exchange(c.send), "");
}

INSTANTIATE_TEST_SUITE_P(Gate, GateRefusal,
                         ::testing::ValuesIn(std::vector<refusalCase>{
                             {"NoHopPublished", upstreamKind::none, bytes({5, 1, 0})},
                             {"AfterCut", upstreamKind::cut, bytes({5, 1, 0})},
                             {"UpstreamDown", upstreamKind::dead, bytes({5, 1, 0})},
                             {"OnlyLoginOffered", upstreamKind::live, bytes({5, 1, 2})},
                             {"NoMethodOffered", upstreamKind::live, bytes({5, 0})},
                             {"Socks4", upstreamKind::live, bytes({4, 1, 0, 80, 127, 0, 0, 1, 0})},
                             {"TLSRecord", upstreamKind::live, bytes({0x16, 3, 1, 0, 5})},
                             {"GreetingCutShort", upstreamKind::live, bytes({5})},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST_F(gateFixture, DropsASilentBrowserAfterTheGreetingLimit) {
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  gate_->publish(hopTo(forward));
  // The bound is below the program's 10 seconds: only a working limit ends it.
  EXPECT_EQ(exchange("", 8s), "");
  EXPECT_EQ(exchange(bytes({5, 3, 0}), 8s), "");  // two of its three methods never come
}

// A byte every 50 ms of a status request that never ends: the limit counts
// from the first byte, not from the last.
asio::awaitable<bool> trickleUntilClosed(std::uint16_t port) {
  tcp::socket s(co_await asio::this_coro::executor);
  auto [cec] =
      co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), kTuple);
  if (cec) co_return false;
  const std::string head = "GET /tolm/status HTTP/1.1\r\nX-Long: ";
  asio::steady_timer pause(s.get_executor());
  for (std::size_t i = 0;; ++i) {
    const char b = i < head.size() ? head[i] : 'a';
    if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(&b, 1), kTuple); ec) {
      co_return true;
    }
    pause.expires_after(50ms);
    co_await pause.async_wait(kTuple);
  }
}

TEST_F(gateFixture, DropsATricklingBrowserAtTheGreetingLimit) {
  EXPECT_TRUE(io_.run(trickleUntilClosed(port_), 8s));
}

// A first hop that answers the gate's greeting only when released, so that
// the test can change the gate's upstream while the chain is being opened.
// Its coroutine and every call that touches its sockets or timer run on one
// strand; a release that comes before the coroutine waits is kept.
class heldForward {
 public:
  explicit heldForward(ioHarness& io)
      : strand_(asio::make_strand(io.ioc())),
        ln_(strand_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        conn_(strand_),
        release_(strand_, asio::steady_timer::time_point::max()) {
    done_ = io.start(asio::co_spawn(strand_, serve(), asio::use_awaitable));
  }
  // Ends the coroutine, wherever it is, before its sockets and timer go.
  ~heldForward() {
    std::promise<void> closed;
    asio::post(strand_, [this, &closed] {
      boost::system::error_code ignored;
      ln_.close(ignored);
      conn_.close(ignored);
      release_.expires_at(asio::steady_timer::time_point::min());
      closed.set_value();
    });
    closed.get_future().wait();
    ended_.wait();
  }
  heldForward(const heldForward&) = delete;
  heldForward& operator=(const heldForward&) = delete;

  std::shared_ptr<const socksHop> hop() const {
    return std::make_shared<const socksHop>(
        socksHop{"127.0.0.1:" + std::to_string(port_), nullptr});
  }
  std::future<void>& greeted() { return greetedF_; }
  void release() {
    asio::post(strand_, [this] { release_.expires_at(asio::steady_timer::time_point::min()); });
  }
  // Ends once the gate has closed the connection.
  ioHarness::pending<bool>& done() { return done_; }

 private:
  asio::awaitable<bool> serve() {
    struct ended {
      std::promise<void>& p;
      ~ended() { p.set_value(); }
    } onExit{endedP_};
    auto [aec, s] = co_await ln_.async_accept(kTuple);
    if (aec) co_return false;
    conn_ = std::move(s);
    std::string hello(3, '\0');
    co_await asio::async_read(conn_, asio::buffer(hello), kTuple);
    greeted_.set_value();
    co_await release_.async_wait(kTuple);
    const std::string chosen = bytes({5, 0});
    co_await asio::async_write(conn_, asio::buffer(chosen), kTuple);
    co_await readUntilClosed(conn_);
    co_return true;
  }

  asio::strand<asio::io_context::executor_type> strand_;
  tcp::acceptor ln_;
  std::uint16_t port_ = ln_.local_endpoint().port();
  tcp::socket conn_;
  asio::steady_timer release_;
  std::promise<void> greeted_;
  std::future<void> greetedF_ = greeted_.get_future();
  std::promise<void> endedP_;
  std::shared_future<void> ended_ = endedP_.get_future().share();
  ioHarness::pending<bool> done_;
};

TEST_F(gateFixture, DropsAChainOpenedThroughAHopThatWasReplaced) {
  for (bool cut : {false, true}) {
    heldForward forward(io_);
    gate_->publish(forward.hop());
    auto browser = io_.start(exchangeCo(port_, bytes({5, 1, 0})));
    ASSERT_EQ(forward.greeted().wait_for(10s), std::future_status::ready);
    if (cut) {
      gate_->Cut();
    } else {
      gate_->publish(forward.hop());  // the same address, but a new verification
    }
    forward.release();
    EXPECT_EQ(ioHarness::wait(std::move(browser), 10s), "") << "cut " << cut;
    EXPECT_TRUE(ioHarness::wait(std::move(forward.done()), 10s));
  }
}

// ---- Relays --------------------------------------------------------------

enum class clientKind { curl, ours };

struct relayCase {
  std::string name;
  friend void PrintTo(const relayCase& c, std::ostream* os) { *os << c.name; }
  bool landing;
  clientKind client;
};

class GateRelay : public gateFixture, public ::testing::WithParamInterface<relayCase> {};

TEST_P(GateRelay, CarriesHTTPSToTheTarget) {
  const relayCase& c = GetParam();
  HttpsServer web;
  ASSERT_TRUE(web.start());
  ScopedEnv trust("SSL_CERT_FILE", web.caFile().string());
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  SocksServer landing;
  std::shared_ptr<const landingHop> viaLanding;
  if (c.landing) {
    ASSERT_TRUE(landing.start());
    viaLanding = std::make_shared<const landingHop>(
        landingHop{"127.0.0.1", landing.port(), landing.user(), landing.pass()});
  }
  gate_->publish(hopTo(forward, viaLanding));

  const std::string url = web.url("/", "localhost");
  std::string body;
  if (c.client == clientKind::curl) {
    auto r = tolm::testing::run({"/usr/bin/curl", "-sS", "--max-time", "20", "--socks5-hostname",
                                 gateAddr(), "--cacert", web.caFile().string(), url});
    ASSERT_TRUE(r.ok()) << r.err;
    body = r.out;
  } else {
    hopClient client(std::make_shared<const socksHop>(socksHop{gateAddr(), nullptr}));
    auto r = io_.run(client.get(url));
    ASSERT_TRUE(r) << r.err().message;
    EXPECT_EQ(r->status, 200);
    body = r->body;
  }
  EXPECT_EQ(body, "127.0.0.1");
  EXPECT_EQ(web.requests("/"), 1);
}

INSTANTIATE_TEST_SUITE_P(Gate, GateRelay,
                         ::testing::ValuesIn(std::vector<relayCase>{
                             {"CurlThroughForward", false, clientKind::curl},
                             {"CurlThroughLanding", true, clientKind::curl},
                             {"OursThroughForward", false, clientKind::ours},
                             {"OursThroughLanding", true, clientKind::ours},
                         }),
                         [](const auto& info) { return info.param.name; });

asio::awaitable<std::string> greetConnectThenGet(std::uint16_t gate, std::string first,
                                                 std::string then) {
  tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), gate), kTuple);
  co_await asio::async_write(s, asio::buffer(first), kTuple);
  std::string replies(12, '\0');
  auto [rec, n] = co_await asio::async_read(s, asio::buffer(replies), kTuple);
  if (rec) co_return replies.substr(0, n);
  co_await asio::async_write(s, asio::buffer(then), kTuple);
  replies += co_await readUntilClosed(s);
  co_return replies;
}

TEST_F(gateFixture, RelaysARequestSentTogetherWithTheGreeting) {
  HttpsServer web(HttpsOptions{.tls = false});
  ASSERT_TRUE(web.start());
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  gate_->publish(hopTo(forward));

  // Greeting and CONNECT in one write: the CONNECT that the gate read along
  // with the greeting must reach the upstream, which answers it.
  const std::string http = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string got =
      io_.run(greetConnectThenGet(port_, bytes({5, 1, 0}) + connectTo(web.port()), http));
  ASSERT_GE(got.size(), 12u) << got;
  EXPECT_EQ(got.substr(0, 2), bytes({5, 0}));  // the gate's choice
  EXPECT_EQ(got.substr(2, 2), bytes({5, 0}));  // microsocks' CONNECT reply
  EXPECT_EQ(got.substr(12, 15), "HTTP/1.1 200 OK") << got;
  EXPECT_NE(got.find("\r\n\r\n127.0.0.1"), std::string::npos) << got;
}

// A target that accepts one connection and reports when its peer closes.
class holdingTarget {
 public:
  // It starts reading `stall` after it accepted.
  explicit holdingTarget(ioHarness& io, std::chrono::milliseconds stall = {})
      : ln_(io.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), stall_(stall) {
    closed_ = io.start(hold());
  }
  std::uint16_t port() const { return ln_.local_endpoint().port(); }
  std::future<bool>& accepted() { return acceptedF_; }
  ioHarness::pending<std::string>& closed() { return closed_; }

 private:
  asio::awaitable<std::string> hold() {
    auto [aec, s] = co_await ln_.async_accept(kTuple);
    accepted_.set_value(!aec);
    asio::steady_timer stall(s.get_executor(), stall_);
    co_await stall.async_wait(kTuple);
    co_return co_await readUntilClosed(s);
  }

  tcp::acceptor ln_;
  std::chrono::milliseconds stall_;
  std::promise<bool> accepted_;
  std::future<bool> acceptedF_ = accepted_.get_future();
  ioHarness::pending<std::string> closed_;
};

// A browser's blocking connection through the gate to `target`, with the 12
// bytes of replies: the gate's choice, then the upstream's CONNECT reply.
std::pair<tcp::socket, std::string> browserTo(ioHarness& io, std::uint16_t gate,
                                              std::uint16_t target) {
  tcp::socket browser(io.ioc());
  browser.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), gate));
  asio::write(browser, asio::buffer(bytes({5, 1, 0}) + connectTo(target)));
  std::string replies(12, '\0');
  asio::read(browser, asio::buffer(replies));
  return {std::move(browser), std::move(replies)};
}

TEST_F(gateFixture, CutClosesBothSidesOfARelay) {
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  holdingTarget target(io_);
  gate_->publish(hopTo(forward));

  auto [browser, replies] = browserTo(io_, port_, target.port());
  EXPECT_EQ(replies.substr(0, 4), bytes({5, 0, 5, 0}));  // the relay stands
  ASSERT_EQ(target.accepted().wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(target.accepted().get());
  EXPECT_EQ(gate_->openConnections(), 1u);

  auto browserClosed = io_.start(readUntilClosed(browser));
  gate_->Cut();
  EXPECT_EQ(ioHarness::wait(std::move(browserClosed), 10s), "");
  EXPECT_NO_THROW(ioHarness::wait(std::move(target.closed()), 10s));
  EXPECT_EQ(exchange(bytes({5, 1, 0})), "");  // and new connections are refused
}

// The pipes this process holds; the gate's spare connection to its forward
// comes and goes beside them.
std::size_t openPipes() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec).string().starts_with("pipe:")) ++n;
  }
  return n;
}

TEST_F(gateFixture, ABulkRelayGivesBackItsPipeWhenItFallsSilent) {
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  holdingTarget target(io_);
  gate_->publish(hopTo(forward));
  auto [browser, replies] = browserTo(io_, port_, target.port());
  ASSERT_EQ(replies.substr(0, 4), bytes({5, 0, 5, 0}));
  ASSERT_EQ(target.accepted().wait_for(10s), std::future_status::ready);
  const std::size_t quiet = openPipes();

  // Chunks larger than a read, paced so that the stream stays bulk without
  // piling up at the target.
  std::atomic<bool> flowing{true};
  std::atomic<std::size_t> sent{0};
  std::thread writer([&, &b = browser] {
    const std::string chunk(256 * 1024, 'x');
    boost::system::error_code ec;
    while (flowing && !ec) {
      sent += asio::write(b, asio::buffer(chunk), ec);
      std::this_thread::sleep_for(10ms);
    }
  });
  EXPECT_TRUE(tolm::testing::eventually([&] { return openPipes() == quiet + 2; }))
      << "no pipe while bulk";
  flowing = false;
  writer.join();
  EXPECT_TRUE(tolm::testing::eventually([&] { return openPipes() == quiet; }))
      << "the pipe stays after the stream fell silent";

  browser.close();
  EXPECT_EQ(ioHarness::wait(std::move(target.closed()), 20s).size(), sent.load());
}

// The target takes nothing for longer than a silent stream may keep its
// pipe, while the pipe is full: waiting to write out is not silence, and no
// byte is lost or moved.
TEST_F(gateFixture, ABulkRelayKeepsItsPipeWhileTheTargetIsSlow) {
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  holdingTarget target(io_, 2500ms);
  gate_->publish(hopTo(forward));
  auto [browser, replies] = browserTo(io_, port_, target.port());
  ASSERT_EQ(replies.substr(0, 4), bytes({5, 0, 5, 0}));
  std::string payload(32 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
  std::thread writer([&, &b = browser] {
    boost::system::error_code ec;
    asio::write(b, asio::buffer(payload), ec);
    b.shutdown(tcp::socket::shutdown_send, ec);
  });
  const std::string got = ioHarness::wait(std::move(target.closed()), 60s);
  writer.join();
  EXPECT_EQ(got.size(), payload.size());
  EXPECT_TRUE(got == payload) << "the bytes came out changed";
}

TEST_F(gateFixture, ABrowserThatLeavesEndsTheUpstreamConnection) {
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  holdingTarget target(io_);
  gate_->publish(hopTo(forward));
  {
    tcp::socket browser = browserTo(io_, port_, target.port()).first;
    ASSERT_EQ(target.accepted().wait_for(10s), std::future_status::ready);
    asio::write(browser, asio::buffer(std::string("bye")));
    browser.shutdown(tcp::socket::shutdown_send);
  }
  EXPECT_EQ(ioHarness::wait(std::move(target.closed()), 10s), "bye");
}

// A target that sends `out` and closes, or takes everything until its peer
// shuts down, or sends without end. done() gives what it took once its peer
// has gone.
class bulkTarget {
 public:
  enum mode { send, take, stream };
  bulkTarget(ioHarness& io, mode m, std::string out = {})
      : ln_(io.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), out_(std::move(out)) {
    done_ = io.start(serve(m));
  }
  std::uint16_t port() const { return ln_.local_endpoint().port(); }
  ioHarness::pending<std::string>& done() { return done_; }

 private:
  asio::awaitable<std::string> serve(mode m) {
    auto [aec, s] = co_await ln_.async_accept(kTuple);
    if (aec) co_return "";
    if (m == send) {
      co_await asio::async_write(s, asio::buffer(out_), kTuple);
      co_return "";
    }
    std::string got;
    std::vector<char> buf(100000, 'z');
    for (;;) {
      if (m == take) {
        auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
        got.append(buf.data(), n);
        if (ec) co_return got;
      } else {
        auto [ec, n] = co_await asio::async_write(s, asio::buffer(buf), kTuple);
        if (ec) co_return got;
      }
    }
  }

  tcp::acceptor ln_;
  std::string out_;
  ioHarness::pending<std::string> done_;
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  unsigned x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Opens a relay through the gate to the target port; the replies are read.
asio::awaitable<tcp::socket> relayTo(std::uint16_t gate, std::uint16_t target) {
  tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), gate), kTuple);
  std::string hello = bytes({5, 1, 0}) + connectTo(target);
  co_await asio::async_write(s, asio::buffer(hello), kTuple);
  std::string replies(12, '\0');
  co_await asio::async_read(s, asio::buffer(replies), kTuple);
  co_return s;
}

asio::awaitable<std::string> downloadThrough(std::uint16_t gate, std::uint16_t target) {
  tcp::socket s = co_await relayTo(gate, target);
  co_return co_await readUntilClosed(s);
}

// Sends `out` in uneven pieces, then shuts the sending side.
asio::awaitable<bool> uploadThrough(std::uint16_t gate, std::uint16_t target,
                                    const std::string& out) {
  tcp::socket s = co_await relayTo(gate, target);
  for (std::size_t off = 0, step = 1; off < out.size(); ++step) {
    std::size_t n = std::min(out.size() - off, step * 7919 % 200000 + 1);
    co_await asio::async_write(s, asio::buffer(out.data() + off, n), kTuple);
    off += n;
  }
  s.shutdown(tcp::socket::shutdown_send);
  char b;
  auto [ec, n] = co_await s.async_read_some(asio::buffer(&b, 1), kTuple);  // until it ends
  co_return ec&& n == 0;
}

TEST_F(gateFixture, BulkDataCrossesEachWayUnchanged) {
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  gate_->publish(hopTo(forward));
  const std::string data = pattern(24u << 20);

  bulkTarget source(io_, bulkTarget::send, data);
  EXPECT_TRUE(io_.run(downloadThrough(port_, source.port()), 60s) == data)
      << "downloaded bytes differ from the sent ones";

  bulkTarget sink(io_, bulkTarget::take);
  EXPECT_TRUE(io_.run(uploadThrough(port_, sink.port(), data), 60s));
  EXPECT_TRUE(ioHarness::wait(std::move(sink.done()), 30s) == data)
      << "uploaded bytes differ from the sent ones";
}

TEST_F(gateFixture, ABrowserLeavingMidDownloadEndsTheRelay) {
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  bulkTarget target(io_, bulkTarget::stream);
  gate_->publish(hopTo(forward));
  {
    tcp::socket browser = io_.run(relayTo(port_, target.port()));
    std::string some(400000, '\0');
    asio::read(browser, asio::buffer(some));
  }
  EXPECT_NO_THROW(ioHarness::wait(std::move(target.done()), 10s));
  auto until = std::chrono::steady_clock::now() + 10s;
  while (gate_->openConnections() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_EQ(gate_->openConnections(), 0u);
}

// ---- The spare connection into the forward ------------------------------

// A browser's blocking connection through the gate, checked end to end:
// the gate's choice, the forward's reply, and an echo. Empty when any of it
// did not come.
std::optional<tcp::socket> browserEcho(ioHarness& io, std::uint16_t gate) {
  tcp::socket b(io.ioc());
  boost::system::error_code ec;
  b.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), gate), ec);
  if (ec) return std::nullopt;
  asio::write(b, asio::buffer(bytes({5, 1, 0}) + connectTo(1)), ec);
  std::string got(12, '\0');
  asio::read(b, asio::buffer(got), ec);
  if (ec || got != bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0})) return std::nullopt;
  asio::write(b, asio::buffer(std::string("hi")), ec);
  std::string echo(2, '\0');
  asio::read(b, asio::buffer(echo), ec);
  if (ec || echo != "hi") return std::nullopt;
  return b;
}

TEST_F(gateFixture, KeepsAGreetedConnectionReadyForTheNextBrowser) {
  countingForward forward(io_);
  const auto hop = forward.hop();
  gate_->publish(hop);
  auto first = browserEcho(io_, port_);
  ASSERT_TRUE(first);
  EXPECT_EQ(forward.requests(), std::vector<int>{1});
  ASSERT_TRUE(tolm::testing::eventually([&] { return forward.greeted(2); }, 10s));
  auto second = browserEcho(io_, port_);
  ASSERT_TRUE(second);
  EXPECT_EQ(forward.requests(), (std::vector<int>{1, 2})) << "the ready one was not used";
  EXPECT_TRUE(tolm::testing::eventually([&] { return forward.greeted(3); }, 10s));
  EXPECT_EQ(gate_->openConnections(), 2u) << "a spare is no browser's connection";
}

// A spare belongs to the verification it was made under: after a cut, or a
// new hop to the same forward, it is closed and the next browser goes
// through a connection of its own.
TEST_F(gateFixture, NeverUsesASpareOfAnEarlierHop) {
  for (bool cut : {false, true}) {
    countingForward forward(io_);
    gate_->publish(forward.hop());
    ASSERT_TRUE(browserEcho(io_, port_));
    ASSERT_TRUE(tolm::testing::eventually([&] { return forward.greeted(2); }, 10s));
    if (cut) gate_->Cut();
    gate_->publish(forward.hop());
    EXPECT_TRUE(tolm::testing::eventually([&] { return forward.ended(2); }, 10s)) << "cut " << cut;
    ASSERT_TRUE(browserEcho(io_, port_)) << "cut " << cut;
    EXPECT_EQ(forward.requests(), (std::vector<int>{1, 3})) << "cut " << cut;
  }
}

// The forward ends the spare (it restarted) or speaks on it: the browser
// that comes next is served through a fresh connection, never answered and
// then dropped.
TEST_F(gateFixture, PassesOverASpareTheForwardSpoiled) {
  for (auto how : {countingForward::spoil::close, countingForward::spoil::speak}) {
    countingForward forward(io_, 2, how);
    gate_->publish(forward.hop());
    ASSERT_TRUE(browserEcho(io_, port_));
    ASSERT_TRUE(tolm::testing::eventually([&] { return forward.spoiledDone(); }, 10s));
    ASSERT_TRUE(browserEcho(io_, port_)) << int(how);
    EXPECT_EQ(forward.requests(), (std::vector<int>{1, 3})) << int(how);
    EXPECT_TRUE(tolm::testing::eventually([&] { return forward.ended(2); }, 10s)) << int(how);
  }
}

// ---- The status request --------------------------------------------------

struct statusCase {
  std::string name;
  friend void PrintTo(const statusCase& c, std::ostream* os) { *os << c.name; }
  std::string request;
  std::string statusLine;
  std::vector<std::string> hellos;
};

std::string get(std::string target, std::string headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:18401\r\n" + headers + "\r\n";
}

class GateStatus : public gateFixture, public ::testing::WithParamInterface<statusCase> {};

TEST_P(GateStatus, AnswersAndRecordsHellos) {
  const statusCase& c = GetParam();
  std::string got = exchange(c.request);
  EXPECT_EQ(got.substr(0, got.find("\r\n")), c.statusLine) << got;
  EXPECT_EQ(hellos(), c.hellos);
}

const std::string k200 = "HTTP/1.1 200 OK";
const std::string k403 = "HTTP/1.1 403 Forbidden";
const std::string k404 = "HTTP/1.1 404 Not Found";

INSTANTIATE_TEST_SUITE_P(
    Gate, GateStatus,
    ::testing::ValuesIn(std::vector<statusCase>{
        {"NoOriginNoProfile", get("/tolm/status"), k200, {}},
        {"Default", get("/tolm/status?p=Default"), k200, {"Default"}},
        {"GuestProfileEncoded", get("/tolm/status?p=Guest%20Profile"), k200, {"Guest Profile"}},
        {"PlusIsABlank", get("/tolm/status?p=Profile+3"), k200, {"Profile 3"}},
        {"FirstValueCounts", get("/tolm/status?p=Profile%201&p=Default"), k200, {"Profile 1"}},
        {"EmptyProfile", get("/tolm/status?p="), k200, {}},
        {"ExtensionOrigin",
         get("/tolm/status?p=Default", "Origin: chrome-extension://abcdef\r\n"),
         k200,
         {"Default"}},
        {"EmptyOrigin", get("/tolm/status?p=Default", "Origin: \r\n"), k200, {"Default"}},
        {"WebOrigin", get("/tolm/status?p=Default", "Origin: https://example.com\r\n"), k403, {}},
        {"NullOrigin", get("/tolm/status?p=Default", "Origin: null\r\n"), k403, {}},
        {"ForeignHost",
         "GET /tolm/status?p=Default HTTP/1.1\r\nHost: rebound.example:18401\r\n\r\n",
         k403,
         {}},
        {"LocalhostHost",
         "GET /tolm/status?p=Default HTTP/1.1\r\nHost: localhost:18401\r\n\r\n",
         k200,
         {"Default"}},
        {"NoHost", "GET /tolm/status?p=Default HTTP/1.0\r\n\r\n", k200, {"Default"}},
        {"CorsMode", get("/tolm/status?p=Default", "Sec-Fetch-Mode: cors\r\n"), k200, {"Default"}},
        {"EmptyMode", get("/tolm/status?p=Default", "Sec-Fetch-Mode: \r\n"), k200, {"Default"}},
        {"NavigateMode", get("/tolm/status?p=Default", "Sec-Fetch-Mode: navigate\r\n"), k200, {}},
        {"NoCorsMode", get("/tolm/status?p=Default", "Sec-Fetch-Mode: no-cors\r\n"), k200, {}},
        {"ProfileWithSlash", get("/tolm/status?p=a%2Fb"), k200, {}},
        {"ProfileWithLeadingBlank", get("/tolm/status?p=%20Default"), k200, {}},
        {"ProfileOf64",
         get("/tolm/status?p=" + std::string(64, 'a')),
         k200,
         {std::string(64, 'a')}},
        {"ProfileOf65", get("/tolm/status?p=" + std::string(65, 'a')), k200, {}},
        {"ProfileWithNewline", get("/tolm/status?p=Default%0A"), k200, {}},
        {"AbsoluteTarget", get("http://127.0.0.1:18401/tolm/status?p=Default"), k200, {"Default"}},
        {"TrailingSlash", get("/tolm/status/?p=Default"), k404, {}},
        {"OtherPath", get("/tolm/statusx"), k404, {}},
        {"Root", get("/"), k404, {}},
        {"Post",
         "POST /tolm/status?p=Default HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
         "0\r\n\r\n",
         k404,
         {}},
        {"Head", "HEAD /tolm/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", k404, {}},
        {"LowerCaseMethod", "get /tolm/status HTTP/1.1\r\n\r\n", "", {}},
        {"NotHTTP", "GARBAGE\r\n\r\n", k404, {}},
        {"CutShort", "GET /tolm/sta", k404, {}},
        {"HeadTooLong",
         get("/tolm/status", "X-Pad: " + std::string(20000, 'x') + "\r\n"),
         k404,
         {}},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(gateFixture, StatusAnswerIsTheRecordAsCompactJSON) {
  const std::string body = exitStatusText(sampleStatus());
  EXPECT_EQ(exchange(get("/tolm/status?p=Default")),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
            "Content-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

TEST_F(gateFixture, StatusIsAnsweredWhileRefusingAndAfterCut) {
  EXPECT_EQ(exchange(get("/tolm/status")).substr(0, k200.size()), k200);
  gate_->Cut();
  EXPECT_EQ(exchange(get("/tolm/status")).substr(0, k200.size()), k200);
}

// Holds this process's descriptor limit at its lowest free descriptor, so
// that no new descriptor can be had, until destroyed.
class descriptorSqueeze {
 public:
  descriptorSqueeze() {
    if (::getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest < 0) return;
    ::close(lowest);
    rlimit tight = before_;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    active_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~descriptorSqueeze() {
    if (active_) ::setrlimit(RLIMIT_NOFILE, &before_);
  }
  descriptorSqueeze(const descriptorSqueeze&) = delete;
  descriptorSqueeze& operator=(const descriptorSqueeze&) = delete;
  bool active() const { return active_; }

 private:
  rlimit before_{};
  bool active_ = false;
};

// The status request over a socket opened beforehand.
asio::awaitable<std::string> statusOver(tcp::socket s, std::uint16_t gate) {
  auto [cec] =
      co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), gate), kTuple);
  if (cec) co_return "connect failed";
  const std::string request = get("/tolm/status");
  co_await asio::async_write(s, asio::buffer(request), kTuple);
  co_return co_await readUntilClosed(s);
}

TEST_F(gateFixture, ServesAgainOnceRunOutDescriptorsComeBack) {
  HttpsServer web(HttpsOptions{.tls = false});
  ASSERT_TRUE(web.start());
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  gate_->publish(hopTo(forward));
  tcp::socket early(io_.ioc());
  early.open(tcp::v4());

  ioHarness::pending<std::string> answer;
  {
    descriptorSqueeze squeeze;
    ASSERT_TRUE(squeeze.active());
    // The connection waits in the backlog while every accept fails, and the
    // gate says so.
    answer = io_.start(statusOver(std::move(early), port_));
    EXPECT_TRUE(tolm::testing::eventually([&] { return gate_->acceptTrouble().has_value(); }));
  }
  const std::string got = ioHarness::wait(std::move(answer), 20s);
  EXPECT_EQ(got.substr(0, k200.size()), k200) << got;
  EXPECT_FALSE(gate_->acceptTrouble());

  const std::string http = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string relayed =
      io_.run(greetConnectThenGet(port_, bytes({5, 1, 0}) + connectTo(web.port()), http), 20s);
  EXPECT_EQ(relayed.substr(0, 4), bytes({5, 0, 5, 0})) << relayed;
  EXPECT_NE(relayed.find("\r\n\r\n127.0.0.1"), std::string::npos) << relayed;
}

TEST_F(gateFixture, CloseFreesThePortAndEndsTheCallbacks) {
  gate_->Close();
  tcp::acceptor again(io_.ioc());
  boost::system::error_code ec;
  again.open(tcp::v4());
  again.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  EXPECT_FALSE(ec) << ec.message();
}

// ---- exitStatus as JSON --------------------------------------------------

TEST(ExitStatusJSON, WritesEveryKeyInOrder) {
  EXPECT_EQ(exitStatusText(sampleStatus()),
            R"({"app":"tolmvps","exit_id":"a1b2c3d4","name":"东京","host":"tolm-vps-1",)"
            R"("landing":"","port":18401,"enabled":true,"state":"ok","ok":true,"msg":"",)"
            R"("ips":["203.0.113.5"],"expect":["203.0.113.0/24"],"since":1700000000,)"
            R"("checked":1700000100})");
}

TEST(ExitStatusJSON, ListsAreNullWhenEmptyAndIPsWhenNotOK) {
  exitStatus retry = sampleStatus();
  retry.State = "retry";
  retry.OK = false;
  retry.Msg = "SSH 连接断开：x";
  exitStatus empty;
  struct listCase {
    exitStatus s;
    json ips;
    json expect;
  };
  for (const auto& c : std::vector<listCase>{
           {retry, nullptr, json::array({"203.0.113.0/24"})},
           {empty, nullptr, nullptr},
       }) {
    json j = toJson(c.s);
    EXPECT_EQ(j["ips"], c.ips);
    EXPECT_EQ(j["expect"], c.expect);
  }
  EXPECT_EQ(toJson(empty)["state"], "");
  EXPECT_EQ(toJson(empty)["app"], "tolmvps");
}

}  // namespace
}  // namespace tolm::split
