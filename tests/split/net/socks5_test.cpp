// The SOCKS5 client steps and the chain set-up, byte for byte, against
// scripted peers.
#include "split/net/socks5.h"

#include <gtest/gtest.h>

#include "split/net/hop.h"
#include "split/nettest.h"

namespace tolm::split {
namespace {

using testing::bytes;
using testing::ioHarness;
using testing::scriptedPeer;
using testing::step;
using namespace std::chrono_literals;

// Carries a client coroutine's result back to the test thread. If the read of the following bytes
// fails, `after` stays empty, so a case that expects bytes there fails on the comparison.
struct outcome {
  std::string err;    // empty on success
  std::string after;  // bytes read from the connection after a success
};

// Success becomes an empty string, so one EXPECT_EQ against a case's `err` checks both that a step
// failed and how it was worded.
std::string errText(const status& s) {
  return s ? "" : s.err().message;
}

// ---- socks5Greet ---------------------------------------------------------

struct greetCase {
  std::string name;
  // GoogleTest finds this by argument-dependent lookup and prints the case by name; otherwise it
  // would dump the object's raw bytes.
  friend void PrintTo(const greetCase& c, std::ostream* os) { *os << c.name; }
  std::string user, pass;
  std::vector<step> script;
  bool closeAfter = false;
  std::string sent;  // every byte the peer received
  // Expected error text, compared in full; empty when the greeting must succeed.
  std::string err;
  std::string after;  // bytes that follow the reply and must stay unread
};

std::string longText(std::size_t n, char c) {
  return std::string(n, c);
}

// Each script step reads exactly as many bytes as the client should send at that point, so a reply
// goes out only after the whole message before it has arrived. A client that sends too little gets
// no answer and runs into its own limit.
std::vector<greetCase> greetCases() {
  // Version 5, one method offered, method 0 (no authentication). `hello2` offers only method 2,
  // username and password, so a server that picks the other method has chosen something never
  // offered.
  const std::string hello0 = bytes({5, 1, 0});
  const std::string hello2 = bytes({5, 1, 2});
  // The login message has its own version byte, 1, then user and password, each behind a length
  // byte. Here that is 1 + 1 + 4 + 1 + 6 = 13 bytes.
  const std::string login = bytes({1, 4}) + "tolm" + bytes({6}) + "secret";
  // The hint about a missing password belongs only to a version 5 refusal of an offer made without
  // a user. A peer that closes before any reply byte gives EOF, one that closes after the first of
  // two gives "unexpected EOF". The too-long cases have no script: the peer just reads until the
  // connection ends, so an empty `sent` proves that the length check comes before the first write.
  return {
      {"NoAuthAccepted", "", "", {{3, bytes({5, 0})}}, false, hello0, ""},
      {"NoAuthLeavesFollowingBytes", "", "", {{3, bytes({5, 0}) + "XY"}}, false, hello0, "", "XY"},
      {"NoAuthRefusedHintsAtPassword",
       "",
       "",
       {{3, bytes({5, 0xFF})}},
       false,
       hello0,
       "SOCKS 握手被拒绝（可能需要用户名密码）"},
      {"NoAuthAnsweredWithLogin",
       "",
       "",
       {{3, bytes({5, 2})}},
       false,
       hello0,
       "SOCKS 握手被拒绝（可能需要用户名密码）"},
      {"LoginOfferRefused",
       "tolm",
       "secret",
       {{3, bytes({5, 0xFF})}},
       false,
       hello2,
       "SOCKS 握手被拒绝"},
      {"LoginOfferAnsweredWithNoAuth",
       "tolm",
       "secret",
       {{3, bytes({5, 0})}},
       false,
       hello2,
       "SOCKS 握手被拒绝"},
      {"Version4WithoutUser", "", "", {{3, bytes({4, 0})}}, false, hello0, "SOCKS 握手被拒绝"},
      {"Version4WithUser",
       "tolm",
       "secret",
       {{3, bytes({4, 2})}},
       false,
       hello2,
       "SOCKS 握手被拒绝"},
      {"LoginAccepted",
       "tolm",
       "secret",
       {{3, bytes({5, 2})}, {login.size(), bytes({1, 0})}},
       false,
       hello2 + login,
       ""},
      {"LoginReplyOnlyStatusCounts",
       "tolm",
       "secret",
       {{3, bytes({5, 2})}, {login.size(), bytes({5, 0})}},
       false,
       hello2 + login,
       ""},
      {"LoginRejected",
       "tolm",
       "secret",
       {{3, bytes({5, 2})}, {login.size(), bytes({1, 1})}},
       false,
       hello2 + login,
       "用户名或密码不对"},
      {"LoginReplyMissing",
       "tolm",
       "secret",
       {{3, bytes({5, 2})}, {login.size(), ""}},
       true,
       hello2 + login,
       "认证失败：EOF"},
      {"ChoiceMissing", "", "", {{3, ""}}, true, hello0, "SOCKS 握手失败：EOF"},
      {"ChoiceCutShort", "", "", {{3, bytes({5})}}, true, hello0, "SOCKS 握手失败：unexpected EOF"},
      {"LongestUserAndPassword",
       longText(255, 'u'),
       longText(255, 'p'),
       {{3, bytes({5, 2})}, {3 + 255 + 255, bytes({1, 0})}},
       false,
       hello2 + bytes({1, 0xFF}) + longText(255, 'u') + bytes({0xFF}) + longText(255, 'p'),
       ""},
      {"UserTooLongSendsNothing",
       longText(256, 'u'),
       "p",
       {},
       false,
       "",
       "用户名和密码最长 255 字节"},
      {"PasswordTooLongSendsNothing",
       "u",
       longText(256, 'p'),
       {},
       false,
       "",
       "用户名和密码最长 255 字节"},
  };
}

class GreetTest : public ::testing::TestWithParam<greetCase> {};

// The parameters are taken by value so that they live in the coroutine frame: if the harness stops
// waiting, the coroutine may still be running after the caller's objects are gone.
asio::awaitable<outcome> greetThrough(std::string addr, greetCase c) {
  auto s = co_await dialTcp(addr, ioLimit::none());
  // The prefix keeps a failed dial from being mistaken for an expected greeting error.
  if (!s) co_return outcome{"dial: " + s.err().message};
  // Ten seconds is below the harness's 30-second bound, so a stalled greeting comes back as an
  // error text to compare instead of an exception from wait().
  auto g = co_await socks5Greet(*s, c.user, c.pass, ioLimit::after(10s));
  outcome o{errText(g)};
  // The peer sends these bytes in the same write as its reply. Had the greeting read past its
  // two-byte answer, "XY" would be incomplete here and the read would fail.
  if (g && !c.after.empty()) {
    std::string buf(c.after.size(), '\0');
    if (co_await readExact(*s, asio::buffer(buf), ioLimit::after(10s))) o.after = buf;
  }
  co_return o;
}

TEST_P(GreetTest, SendsAndChecks) {
  const greetCase& c = GetParam();
  ioHarness io;
  // Declared after `io` so that it is destroyed first: the acceptor must not outlive its
  // io_context. It listens from construction on, so the client may dial before the peer's
  // coroutine reaches its accept.
  scriptedPeer peer(io.ioc());
  auto got = peer.serve(c.script, c.closeAfter, io);
  auto o = io.run(greetThrough(peer.addr(), c));
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.after, c.after);
  // Waited for last, because without closeAfter the peer finishes only once the client's
  // connection has ended. The record holds everything received, so surplus bytes fail the test
  // too.
  EXPECT_EQ(ioHarness::wait(std::move(got)), c.sent);
}

// The case name becomes part of the test name, so names must be unique within the table and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Socks5, GreetTest, ::testing::ValuesIn(greetCases()),
                         [](const auto& info) { return info.param.name; });

// ---- socks5Request -------------------------------------------------------

struct requestCase {
  std::string name;
  friend void PrintTo(const requestCase& c, std::ostream* os) { *os << c.name; }
  std::string host;
  std::uint16_t port;
  std::string request;             // what must be sent; empty: nothing
  // An empty list means that the peer reads the request and answers nothing.
  std::vector<std::string> reply;  // sent after the request, piece by piece
  bool closeAfter = false;
  std::string err;
  std::string after;
};

// Version 5, command 1 (CONNECT) and the reserved zero; the address type and the address follow.
std::string head() {
  return bytes({5, 1, 0});
}

std::string okV4() {
  return bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x1F, 0x90});
}

std::vector<requestCase> requestCases() {
  // Ports travel high byte first: 0x01BB is 1 * 256 + 187 = 443.
  const std::string to443 = bytes({0x01, 0xBB});
  const std::string v4 = head() + bytes({1, 192, 0, 2, 1}) + to443;
  const std::string name12 = head() + bytes({3, 12}) + "example.test" + to443;
  // The host's form picks the address type: 1 for IPv4 and for IPv6-mapped IPv4, 4 for IPv6, 3 for
  // anything else, a zoned address included. A name has a one-byte length, so 255 fits and 256
  // fails before sending. A refusal or an unknown type must be reported from the first four bytes,
  // since those peers send no more and stay open. The `after` cases pin the reply's length: a
  // bound name of length zero takes 4 + 1 + 0 + 2 = 7 bytes, and "next" must remain unread.
  return {
      {"IPv4", "192.0.2.1", 443, v4, {okV4()}, false, "", ""},
      {"IPv4MappedSentAsIPv4", "::ffff:192.0.2.1", 443, v4, {okV4()}, false, "", ""},
      {"IPv6",
       "2001:db8::1",
       443,
       head() + bytes({4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}) + to443,
       {okV4()}},
      {"NameOf12", "example.test", 443, name12, {okV4()}},
      {"IPv6WithZoneIsAName",
       "fe80::1%eth0",
       80,
       head() + bytes({3, 12}) + "fe80::1%eth0" + bytes({0, 80}),
       {okV4()}},
      {"NameOf255",
       std::string(255, 'h'),
       1,
       head() + bytes({3, 0xFF}) + std::string(255, 'h') + bytes({0, 1}),
       {okV4()}},
      {"NameOf256SendsNothing", std::string(256, 'h'), 443, "", {}, false, "主机名太长"},
      {"HighPort",
       "example.test",
       65535,
       head() + bytes({3, 12}) + "example.test" + bytes({0xFF, 0xFF}),
       {okV4()}},
      {"Refused",
       "example.test",
       443,
       name12,
       {bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})},
       false,
       "SOCKS 连接被拒绝（代码 5）"},
      {"RefusedCodeInDecimal",
       "example.test",
       443,
       name12,
       {bytes({5, 0x7F, 0, 1})},
       false,
       "SOCKS 连接被拒绝（代码 127）"},
      {"VersionNotChecked",
       "example.test",
       443,
       name12,
       {bytes({0, 0, 0, 1, 1, 2, 3, 4, 0, 80}) + "after"},
       false,
       "",
       "after"},
      {"BoundIPv6",
       "example.test",
       443,
       name12,
       {bytes({5, 0, 0, 4}) + std::string(16, '\x01') + bytes({0, 80}) + "after"},
       false,
       "",
       "after"},
      {"BoundNameOfZeroTakesOnlyThePort",
       "example.test",
       443,
       name12,
       {bytes({5, 0, 0, 3, 0, 0x1F, 0x90}) + "next"},
       false,
       "",
       "next"},
      {"BoundName",
       "example.test",
       443,
       name12,
       {bytes({5, 0, 0, 3, 4}) + "host" + bytes({0, 80}) + "next"},
       false,
       "",
       "next"},
      {"BoundAddressInPieces",
       "example.test",
       443,
       name12,
       {bytes({5, 0}), bytes({0, 3}), bytes({4}), "ho", "st", bytes({0}), bytes({80}) + "n"},
       false,
       "",
       "n"},
      {"UnknownAddressType",
       "example.test",
       443,
       name12,
       {bytes({5, 0, 0, 7})},
       false,
       "SOCKS 应答格式不对"},
      {"ReplyMissing", "example.test", 443, name12, {}, true, "SOCKS 连接失败：EOF"},
      {"ReplyHeadCutShort",
       "example.test",
       443,
       name12,
       {bytes({5, 0})},
       true,
       "SOCKS 连接失败：unexpected EOF"},
      {"BoundAddressCutShort",
       "example.test",
       443,
       name12,
       {bytes({5, 0, 0, 1, 1, 2})},
       true,
       "unexpected EOF"},
  };
}

class RequestTest : public ::testing::TestWithParam<requestCase> {};

asio::awaitable<outcome> requestThrough(std::string addr, requestCase c) {
  auto s = co_await dialTcp(addr, ioLimit::none());
  if (!s) co_return outcome{"dial: " + s.err().message};
  // No greeting comes first, so the request is the first thing the peer receives and its record
  // can be compared with the request alone.
  auto r = co_await socks5Request(*s, c.host, c.port, ioLimit::after(10s));
  outcome o{errText(r)};
  if (r && !c.after.empty()) {
    std::string buf(c.after.size(), '\0');
    if (co_await readExact(*s, asio::buffer(buf), ioLimit::after(10s))) o.after = buf;
  }
  co_return o;
}

TEST_P(RequestTest, SendsAndChecks) {
  const requestCase& c = GetParam();
  ioHarness io;
  scriptedPeer peer(io.ioc());
  std::vector<step> script;
  // With no request expected the script stays empty and the peer only records, so any byte sent
  // shows up in the final comparison.
  if (!c.request.empty()) {
    script.push_back({c.request.size(), c.reply.empty() ? "" : c.reply.front()});
    // A step that reads zero bytes completes at once, so the remaining pieces go out as separate
    // writes. BoundAddressInPieces has seven pieces: one step that reads the request and six that
    // only send.
    for (std::size_t i = 1; i < c.reply.size(); ++i) script.push_back({0, c.reply[i]});
  }
  auto got = peer.serve(script, c.closeAfter, io);
  auto o = io.run(requestThrough(peer.addr(), c));
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.after, c.after);
  EXPECT_EQ(ioHarness::wait(std::move(got)), c.request);
}

INSTANTIATE_TEST_SUITE_P(Socks5, RequestTest, ::testing::ValuesIn(requestCases()),
                         [](const auto& info) { return info.param.name; });

// ---- open of socksHop ----------------------------------------------------

struct openCase {
  std::string name;
  friend void PrintTo(const openCase& c, std::ostream* os) { *os << c.name; }
  // Null means that the chain ends at the forward.
  std::shared_ptr<const landingHop> landing;
  std::vector<step> script;  // the forward's side, landing included
  std::string err;           // empty: opened
  // Bytes of the set-up alone; the test adds the "REQ" that follows on an opened chain.
  std::string sent;
};

// This address is never contacted: it only appears inside the CONNECT bytes, and the scripted
// forward plays the landing's part on the same connection. An empty user makes the second greeting
// offer no authentication.
std::shared_ptr<const landingHop> landingAt(std::string user, std::string pass) {
  return std::make_shared<const landingHop>(
      landingHop{"203.0.113.7", 1080, std::move(user), std::move(pass)});
}

std::vector<openCase> openCases() {
  const std::string greet0 = bytes({5, 1, 0});
  const std::string connectLanding = head() + bytes({1, 203, 0, 113, 7, 0x04, 0x38});
  const std::string login = bytes({1, 4}) + "tolm" + bytes({2}) + "pw";
  // With a landing, the order is greeting to the forward, CONNECT to the landing, then a second
  // greeting through that tunnel, with the login if there is a user. The error text tells the
  // stages apart: a forward's refusal has no prefix, while a failed CONNECT and a failed landing
  // greeting each have their own. After a failure nothing more may be sent.
  return {
      {"ForwardOnly", nullptr, {{3, bytes({5, 0})}}, "", greet0},
      {"ForwardRefuses",
       nullptr,
       {{3, bytes({5, 0xFF})}},
       "SOCKS 握手被拒绝（可能需要用户名密码）",
       greet0},
      {"LandingWithoutUserOffersOnlyNoAuth",
       landingAt("", ""),
       {{3, bytes({5, 0})}, {connectLanding.size(), okV4()}, {3, bytes({5, 0})}},
       "",
       greet0 + connectLanding + greet0},
      {"LandingWithLogin",
       landingAt("tolm", "pw"),
       {{3, bytes({5, 0})},
        {connectLanding.size(), okV4()},
        {3, bytes({5, 2})},
        {login.size(), bytes({1, 0})}},
       "",
       greet0 + connectLanding + bytes({5, 1, 2}) + login},
      {"LandingUnreachable",
       landingAt("", ""),
       {{3, bytes({5, 0})}, {connectLanding.size(), bytes({5, 5, 0, 1})}},
       "从 VPS 连不上住宅 IP：SOCKS 连接被拒绝（代码 5）",
       greet0 + connectLanding},
      {"LandingWrongPassword",
       landingAt("tolm", "pw"),
       {{3, bytes({5, 0})},
        {connectLanding.size(), okV4()},
        {3, bytes({5, 2})},
        {login.size(), bytes({1, 1})}},
       "住宅 IP：用户名或密码不对",
       greet0 + connectLanding + bytes({5, 1, 2}) + login},
      {"LandingWantsPassword",
       landingAt("", ""),
       {{3, bytes({5, 0})}, {connectLanding.size(), okV4()}, {3, bytes({5, 0xFF})}},
       "住宅 IP：SOCKS 握手被拒绝（可能需要用户名密码）",
       greet0 + connectLanding + greet0},
  };
}

class OpenTest : public ::testing::TestWithParam<openCase> {};

asio::awaitable<std::string> openAndSend(socksHop hop, std::string then) {
  auto c = co_await hop.open();
  if (!c) co_return c.err().message;
  // The next bytes on an opened chain belong to the caller's request.
  (void)co_await writeAll(*c, asio::buffer(then), ioLimit::after(10s));
  // The write's result is dropped because the peer's record shows whether the bytes arrived.
  co_return "";
}

TEST_P(OpenTest, WalksTheChain) {
  const openCase& c = GetParam();
  ioHarness io;
  scriptedPeer forward(io.ioc());
  auto got = forward.serve(c.script, false, io);
  auto err = io.run(openAndSend(socksHop{forward.addr(), c.landing}, "REQ"));
  EXPECT_EQ(err, c.err);
  // "REQ" directly after the set-up bytes shows that open returned only once its own messages were
  // out, and left nothing else on the connection.
  EXPECT_EQ(ioHarness::wait(std::move(got)), c.sent + (c.err.empty() ? "REQ" : ""));
}

INSTANTIATE_TEST_SUITE_P(Socks5, OpenTest, ::testing::ValuesIn(openCases()),
                         [](const auto& info) { return info.param.name; });

// The error of open, or an empty one when the chain opened.
asio::awaitable<error> openWith(socksHop hop, stopSignal ctx) {
  auto c = co_await hop.open(ctx);
  co_return c ? error() : c.err();
}

TEST(Socks5Open, TheCallersDeadlineBoundsTheWholeSetUp) {
  // A landing that never answers its greeting: the 20-second set-up limit
  // would outlast the bound below, so only the caller's deadline can end it.
  ioHarness io;
  scriptedPeer forward(io.ioc());
  const std::string connectLanding = head() + bytes({1, 203, 0, 113, 7, 0x04, 0x38});
  // The script ends after the CONNECT reply. From then on the peer reads without answering, so the
  // second greeting arrives and waits in vain.
  auto got = forward.serve({{3, bytes({5, 0})}, {connectLanding.size(), okV4()}}, false, io);
  auto r = io.run(
      openWith(socksHop{forward.addr(), landingAt("", "")}, stopSignal().childFor(300ms)), 10s);
  // The prefix shows that the forward's greeting and the CONNECT had already passed when the time
  // ran out.
  EXPECT_EQ(r.message, "住宅 IP：SOCKS 握手失败：i/o timeout");
  EXPECT_TRUE(r.has(kTimeout));
}

TEST(Socks5Open, AFiredStopSignalEndsIt) {
  ioHarness io;
  scriptedPeer forward(io.ioc());
  // The forward never answers, so only the signal can end the set-up.
  auto got = forward.serve({}, false, io);
  stopSignal stop;
  // Started, not run, because this thread has to fire the signal while the set-up is pending. The
  // coroutine holds a copy of `stop`, so firing the original must reach its copies.
  auto pending = io.start(openWith(socksHop{forward.addr(), nullptr}, stop));
  stop.fire();
  // The bound is shorter than the 20-second set-up limit, so that limit cannot end the wait in the
  // signal's place.
  auto r = ioHarness::wait(std::move(pending), 10s);
  EXPECT_TRUE(r.has(kStopped)) << r.message;
}

TEST(Socks5Open, ADeadForwardFailsWithTheDialError) {
  ioHarness io;
  std::string addr;
  {
    // Binding a real listener and then destroying it yields a loopback port that was free a moment
    // ago and now has nobody listening, so the dial is refused at once.
    scriptedPeer gone(io.ioc());
    addr = gone.addr();
  }
  auto r = io.run(openWith(socksHop{addr, nullptr}, stopSignal()));
  EXPECT_EQ(r.message, "dial tcp " + addr + ": connection refused");
}

TEST(Socks5Open, ABadAddressFailsBeforeDialling) {
  ioHarness io;
  // The address has no port. The parse error in the expected text, in place of a connect error,
  // shows that it was rejected before any connection attempt.
  auto r = io.run(openWith(socksHop{"127.0.0.1", nullptr}, stopSignal()));
  EXPECT_EQ(r.message, "dial tcp 127.0.0.1: address 127.0.0.1: missing port in address");
}

}  // namespace
}  // namespace tolm::split
