// hopClient through real SOCKS5 servers (microsocks) to real HTTP and HTTPS
// servers, and its limits against servers that stall.
#include "split/net/hopclient.h"

#include <gtest/gtest.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "fixtures/https_server.h"
#include "fixtures/process.h"
#include "fixtures/scoped_env.h"
#include "fixtures/socks_server.h"
#include "fixtures/temp_dir.h"
#include "split/nettest.h"

namespace tolm::split {
namespace {

using namespace std::chrono_literals;
using testing::ioHarness;
using tolm::testing::HttpsOptions;
using tolm::testing::HttpsServer;
using tolm::testing::Reply;
using tolm::testing::ScopedEnv;
using tolm::testing::SocksOptions;
using tolm::testing::SocksServer;
using tolm::testing::TempDir;

// Sends requests with hopClient::send along a socksHop chain of local servers and compares error
// text, status and body. fetch flattens a result into an answer for the simple checks, while tests
// that need the cause or the kTimeout mark call send directly. ioHarness either runs a client
// coroutine to its end under a time bound or starts a small server coroutine beside it, which the
// test waits for afterwards. Trust in a target's certificate comes from SSL_CERT_FILE, which is
// set before the client is built.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A null landing leaves forward as the only SOCKS server between client and target.
std::shared_ptr<const socksHop> hopVia(const SocksServer& forward,
                                       std::shared_ptr<const landingHop> landing = nullptr) {
  return std::make_shared<const socksHop>(
      socksHop{"127.0.0.1:" + std::to_string(forward.port()), std::move(landing)});
}

// Answers the error text, or "" with the status and body.
struct answer {
  // Empty on success. On failure fetch fills only this field, so status stays 0 and body stays
  // empty.
  std::string err;
  int status = 0;
  std::string body;
};

// Client, request and signal are taken by value, so the coroutine frame owns them across each
// suspension and callers may pass temporaries.
asio::awaitable<answer> fetch(hopClient client, httpRequest req,
                              std::optional<stopSignal> ctx = std::nullopt) {
  auto r = co_await client.send(std::move(req), std::move(ctx));
  if (!r) co_return answer{r.err().message};
  co_return answer{"", r->status, r->body};
}

httpRequest getOf(std::string url) {
  httpRequest r;
  r.url = std::move(url);
  return r;
}

// A microsocks forward, an HTTPS target and the trust of its CA.
class hopClientFixture : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps GoogleTest from running the test body. trust_ stays empty until the
  // target is up, and is then filled with the path of its CA file.
  void SetUp() override {
    ASSERT_TRUE(forward_.start());
    ASSERT_TRUE(web_.start());
    trust_.emplace("SSL_CERT_FILE", web_.caFile().string());
  }

  // Builds a new client for each call, with forward_ as its only hop. The bound limits the
  // harness's whole run and is not passed to the client.
  answer get(std::string url, std::chrono::milliseconds bound = 30s) {
    return io_.run(fetch(hopClient(hopVia(forward_)), getOf(std::move(url))), bound);
  }

  // Members are destroyed in reverse order, so the environment override goes first, then the two
  // servers, and the harness last.
  ioHarness io_;
  // No login here, because the first hop made by hopVia carries an address and no credentials.
  SocksServer forward_{SocksOptions{.auth = false}};
  HttpsServer web_{HttpsOptions{.ipv6 = true}};
  std::optional<ScopedEnv> trust_;
};

// ---- Through the hop -----------------------------------------------------

struct routeCase {
  std::string name;
  // GoogleTest finds this through argument-dependent lookup and prints the case name instead of
  // the object's raw bytes.
  friend void PrintTo(const routeCase& c, std::ostream* os) { *os << c.name; }
  std::string host;  // how the URL names the target
  bool tls;
};

class HopClientRoute : public ::testing::TestWithParam<routeCase> {};

TEST_P(HopClientRoute, ReachesTheTarget) {
  const routeCase& c = GetParam();
  ioHarness io;
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  HttpsServer web(HttpsOptions{.tls = c.tls, .ipv6 = true});
  ASSERT_TRUE(web.start());
  ScopedEnv trust("SSL_CERT_FILE", web.caFile().string());
  auto a = io.run(fetch(hopClient(hopVia(forward)), getOf(web.url("/", c.host))));
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, c.host == "::1" ? "::1" : "127.0.0.1");
}

INSTANTIATE_TEST_SUITE_P(HopClient, HopClientRoute,
                         ::testing::ValuesIn(std::vector<routeCase>{
                             {"HTTPByAddress", "127.0.0.1", false},
                             {"HTTPSByAddress", "127.0.0.1", true},
                             {"HTTPSByName", "localhost", true},
                             {"HTTPSByIPv6Address", "::1", true},
                         }),
                         [](const auto& info) { return info.param.name; });

// An HTTP error status is still an answer: err stays empty and the caller gets both the 410 and
// its body.
TEST_F(hopClientFixture, GivesAnyStatusAsAResponse) {
  web_.inject("/gone", Reply{.status = 410, .body = "gone"});
  auto a = get(web_.url("/gone"));
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(a.status, 410);
  EXPECT_EQ(a.body, "gone");
}

TEST_F(hopClientFixture, IgnoresTheEnvironmentsProxies) {
  // The vector keeps the overrides in force until the test ends. A client that obeyed one would
  // turn to port 9 instead of the hop and miss the body expected below.
  std::vector<std::unique_ptr<ScopedEnv>> proxies;
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    proxies.push_back(std::make_unique<ScopedEnv>(name, "http://127.0.0.1:9"));
  }
  auto a = get(web_.url("/"));
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(a.body, "127.0.0.1");
}

TEST_F(hopClientFixture, ThroughALandingWithLogin) {
  SocksServer landing;
  ASSERT_TRUE(landing.start());
  struct loginCase {
    std::string pass;
    std::string err;
  };
  const std::string url = web_.url("/");
  for (const auto& c : std::vector<loginCase>{
           {landing.pass(), ""},
           {"wrong", "GET \"" + url + "\": 住宅 IP：用户名或密码不对"},
       }) {
    // The path is client, forward_, landing, target. Only the password changes between the two
    // cases, so the second error comes from the landing's login while the forward still works.
    auto hop = hopVia(forward_, std::make_shared<const landingHop>(landingHop{
                                    "127.0.0.1", landing.port(), landing.user(), c.pass}));
    auto a = io_.run(fetch(hopClient(hop), getOf(url)));
    EXPECT_EQ(a.err, c.err);
  }
}

// ---- Failures ------------------------------------------------------------

TEST_F(hopClientFixture, FailuresKeepTheirCause) {
  std::uint16_t closedPort = 0;
  {
    // Port 0 lets the system pick a free port. The acceptor closes at the end of this block, so a
    // later connection to that port is refused.
    tcp::acceptor gone(io_.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closedPort = gone.local_endpoint().port();
  }
  const std::string closedURL = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
  auto r = io_.run(hopClient(hopVia(forward_)).send(getOf(closedURL)));
  ASSERT_FALSE(r);
  // The SOCKS server makes the connection to the target, so the refusal reaches the client as
  // reply code 5. The outer message adds the method and URL, and the cause keeps the bare text.
  EXPECT_EQ(r.err().message, "GET \"" + closedURL + "\": SOCKS 连接被拒绝（代码 5）");
  ASSERT_NE(r.err().cause, nullptr);
  EXPECT_EQ(r.err().cause->message, "SOCKS 连接被拒绝（代码 5）");
}

struct failCase {
  std::string name;
  friend void PrintTo(const failCase& c, std::ostream* os) { *os << c.name; }
  std::string url;  // "{web}" stands for the HTTPS target's root
  std::size_t maxBody;
  std::string err;  // the message after `GET "<url>": `
};

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time, next to the one from hopClientFixture.
class HopClientFailure : public hopClientFixture, public ::testing::WithParamInterface<failCase> {};

TEST_P(HopClientFailure, Says) {
  // A copy, because the parameters are built before the target has a port, so "{web}" can only be
  // replaced here.
  failCase c = GetParam();
  if (c.url == "{web}") c.url = web_.url("/");
  httpRequest req = getOf(c.url);
  req.maxBody = c.maxBody;
  auto a = io_.run(fetch(hopClient(hopVia(forward_)), req));
  EXPECT_EQ(a.err, "GET \"" + c.url + "\": " + c.err);
}

INSTANTIATE_TEST_SUITE_P(
    HopClient, HopClientFailure,
    ::testing::ValuesIn(std::vector<failCase>{
        {"BodyTooLarge", "{web}", 4, "http: response body too large"},
        {"OtherScheme", "ftp://127.0.0.1/", 1 << 20, "unsupported protocol scheme \"ftp\""},
        {"NoHost", "http:///x", 1 << 20, "no Host in request URL"},
        {"BadPort", "http://127.0.0.1:99999/", 1 << 20, "invalid port \"99999\" after host"},
    }),
    [](const auto& info) { return info.param.name; });

TEST(HopClient, ADeadHopFailsWithTheDialError) {
  ioHarness io;
  std::uint16_t port = 0;
  {
    tcp::acceptor gone(io.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = gone.local_endpoint().port();
  }
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  // The closed port is now the hop's own, so the client's connect fails and the text is a dial
  // error without a SOCKS code. The host in the URL plays no part in it.
  auto a = io.run(fetch(hopClient(std::make_shared<const socksHop>(socksHop{addr, nullptr})),
                        getOf("http://example.test/")));
  EXPECT_EQ(a.err, "GET \"http://example.test/\": dial tcp " + addr + ": connection refused");
}

// A self-signed certificate for `name` only, which the test then trusts.
struct foreignCert {
  // Has to be declared before cert and key, whose initialisers read it.
  TempDir dir{"tolm-cert-"};
  std::filesystem::path cert = dir / "cert.pem";
  std::filesystem::path key = dir / "key.pem";

  ::testing::AssertionResult make(const std::string& name) {
    // The certificate lists a DNS name and no IP address, so it cannot match a URL with 127.0.0.1.
    // With -nodes the key is stored unencrypted and loads without a passphrase.
    auto r = tolm::testing::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                 "/CN=" + name, "-addext", "subjectAltName=DNS:" + name, "-keyout",
                                 key.string(), "-out", cert.string()});
    if (!r.ok()) return ::testing::AssertionFailure() << r.err;
    return ::testing::AssertionSuccess();
  }
};

// Accepts one connection and shakes hands as a TLS server with `cert`.
asio::awaitable<bool> serveTLSOnce(tcp::acceptor& ln, asio::ssl::context& ctx) {
  // ln and ctx are references, so the caller must keep both alive until this coroutine has ended.
  auto [aec, s] = co_await ln.async_accept(kTuple);
  if (aec) co_return false;
  asio::ssl::stream<tcp::socket> t(std::move(s), ctx);
  auto [hec] = co_await t.async_handshake(asio::ssl::stream_base::server, kTuple);
  co_return !hec;
}

TEST(HopClient, RefusesACertificateForAnotherNameOrFromAnotherCA) {
  foreignCert other;
  ASSERT_TRUE(other.make("other.test"));
  HttpsServer web;
  ASSERT_TRUE(web.start());
  SocksServer forward(SocksOptions{.auth = false});
  ASSERT_TRUE(forward.start());
  ioHarness io;

  asio::ssl::context serverCtx(asio::ssl::context::tls_server);
  serverCtx.use_certificate_chain_file(other.cert.string());
  serverCtx.use_private_key_file(other.key.string(), asio::ssl::context::pem);
  tcp::acceptor ln(io.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto served = io.start(serveTLSOnce(ln, serverCtx));
  const std::string wrongName =
      "https://127.0.0.1:" + std::to_string(ln.local_endpoint().port()) + "/";

  struct trustCase {
    std::string trusted;
    std::string url;
    std::string err;
  };
  // Each case passes one half of the check and fails the other. Checking the chain alone would
  // accept the first; checking the name alone would accept the second, since web's certificate
  // does match 127.0.0.1.
  for (const auto& c : std::vector<trustCase>{
           // Trusted, but made out to another name.
           {other.cert.string(), wrongName,
            "GET \"" + wrongName +
                "\": tls: certificate verify failed (SSL routines): IP address mismatch"},
           // The target's certificate is not signed by anything trusted.
           {other.cert.string(), web.url("/"),
            "GET \"" + web.url("/") +
                "\": tls: certificate verify failed (SSL routines): self-signed certificate in "
                "certificate chain"},
       }) {
    ScopedEnv trust("SSL_CERT_FILE", c.trusted);
    auto a = io.run(fetch(hopClient(hopVia(forward)), getOf(c.url)));
    EXPECT_EQ(a.err, c.err);
  }
  // The handshake result is dropped, as the client's errors are what count. The wait keeps ln and
  // serverCtx alive until the coroutine is done with them.
  ioHarness::wait(std::move(served));
}

// A TCP server that accepts and then says nothing until the client leaves.
asio::awaitable<bool> acceptAndStaySilent(tcp::acceptor& ln) {
  auto [aec, s] = co_await ln.async_accept(kTuple);
  if (aec) co_return false;
  char buf[256];
  for (;;) {
    // Whatever the client sends is read and thrown away. The pending read is also how the server
    // notices the close, its only way out once it has accepted.
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    if (ec) co_return true;
  }
}

class shortLimits {
 public:
  shortLimits() { shortenNetLimitsForTests(20); }
  // The setting is not tied to an object, so the destructor resets it with 1, even when an ASSERT
  // leaves the test early.
  ~shortLimits() { shortenNetLimitsForTests(1); }
};

TEST_F(hopClientFixture, StallingServersMeetTheirLimits) {
  shortLimits shortened;
  tcp::acceptor ln(io_.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto silent = io_.start(acceptAndStaySilent(ln));
  // The 60 second delay is far beyond the 8 second bound, so a late reply cannot end the request.
  web_.inject("/slow", Reply{.delay = 60s});
  const std::string handshake =
      "https://127.0.0.1:" + std::to_string(ln.local_endpoint().port()) + "/";
  // The bounds are below the program's own 10 and 15 seconds, so only the
  // limits can end these requests in time.
  auto hs = io_.run(hopClient(hopVia(forward_)).send(getOf(handshake)), 8s);
  ASSERT_FALSE(hs);
  EXPECT_EQ(hs.err().message, "GET \"" + handshake + "\": tls: handshake timeout");
  EXPECT_TRUE(hs.err().has(kTimeout));

  // This time the TLS handshake completes and the reply is what stalls, so the message is the
  // plain i/o timeout. Both errors carry kTimeout.
  auto slow = io_.run(hopClient(hopVia(forward_)).send(getOf(web_.url("/slow"))), 8s);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.err().message, "GET \"" + web_.url("/slow") + "\": i/o timeout");
  EXPECT_TRUE(slow.err().has(kTimeout));
  // The silent server returns only when its peer closes, so this wait also shows that the
  // timed-out request gave up its connection.
  ioHarness::wait(std::move(silent));
}

TEST_F(hopClientFixture, TheCallersSignalEndsARequest) {
  web_.inject("/slow", Reply{.delay = 60s});
  // A named client, because the second request is only started, and runs on after the statement
  // that starts it; a temporary would be gone by then.
  hopClient client(hopVia(forward_));
  // Its deadline, well before the request's own 15 seconds.
  auto late = io_.run(client.send(getOf(web_.url("/slow")), stopSignal().childFor(300ms)), 10s);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.err().has(kTimeout)) << late.err().message;
  // Or its firing.
  stopSignal stop;
  auto pending = io_.start(client.send(getOf(web_.url("/slow")), stop));
  // The request that met its deadline counts as the first, so a count of 2 means the second has
  // reached the target. Firing sooner could cancel it while it was still connecting.
  ASSERT_TRUE(web_.waitForRequests("/slow", 2, 10s));
  stop.fire();
  auto fired = ioHarness::wait(std::move(pending), 10s);
  ASSERT_FALSE(fired);
  EXPECT_EQ(fired.err().message, "GET \"" + web_.url("/slow") + "\": context canceled");
}

// An HTTP server that answers one request with a keep-alive response and
// then waits for the client to close; it returns the request it got.
asio::awaitable<std::string> answerKeepingAlive(tcp::acceptor& ln) {
  auto [aec, s] = co_await ln.async_accept(kTuple);
  if (aec) co_return "";
  asio::streambuf in;
  auto [rec, n] = co_await asio::async_read_until(s, in, "\r\n\r\n", kTuple);
  // n counts up to and including the blank line, while the buffer may hold more. After a failed
  // read n is 0 and the request is empty.
  std::string request(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + n);
  // HTTP/1.1 without a Connection header means the connection stays open, and Content-Length lets
  // the client finish the body without waiting for a close.
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  co_await asio::async_write(s, asio::buffer(response), kTuple);
  char buf[256];
  for (;;) {
    auto [ec, m] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    if (ec) co_return request;
  }
}

TEST_F(hopClientFixture, KeepsNoConnectionAlive) {
  tcp::acceptor ln(io_.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto server = io_.start(answerKeepingAlive(ln));
  auto a = get("http://127.0.0.1:" + std::to_string(ln.local_endpoint().port()) + "/x?y=1");
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(a.body, "ok");
  // The server ends only once the client has closed its connection.
  std::string request = ioHarness::wait(std::move(server), 10s);
  // The request line holds just the path and query, not the absolute URL an HTTP proxy would be
  // sent.
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /x?y=1 HTTP/1.1");
  EXPECT_NE(request.find("Connection: close\r\n"), std::string::npos) << request;
}

}  // namespace
}  // namespace tolm::split
