/*
 * Serves a fixed HTML page and an IP answer from coroutines that share one state object through a
 * shared_ptr. The accept loop counts a connection and starts a handler for it on a strand of its
 * own; the handler reads one request head, sends one reply and shuts down its sending side. Test
 * threads steer the IP answer through the same state, under its mutex, while the coroutines run on
 * whichever threads run the io_context. A held request waits on a timer that does not expire by
 * itself until release() moves its expiry.
 */
#include "split/exit_site.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolm::split::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Failures come back as an error code in the result, so the coroutines branch on them instead of
// throwing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A request head that has not ended within this many bytes fails the read, and the connection
// closes without a reply.
constexpr std::size_t kHeadLimit = 16384;

std::string answer(const std::string& type, const std::string& body, bool cors) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nCache-Control: no-store\r\n";
  if (cors) out += "Access-Control-Allow-Origin: *\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return out + body;
}

}  // namespace

struct exitSite::state {
  explicit state(asio::io_context& io)
      : ln(asio::make_strand(io), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        port(ln.local_endpoint().port()) {}
  // Must stay declared before port, which is initialised from the address it was bound to.
  tcp::acceptor ln;
  const std::uint16_t port;
  std::atomic<int> accepted{0};

  mutable std::mutex mu;  // guards everything below
  mutable std::condition_variable heldMore;
  std::string ip;                       // empty: the caller's address
  // After holdAfter(2) it counts 2, 1, 0 while two requests pass, and the third is held.
  std::optional<int> answerBeforeHold;  // unset: nothing is held
  std::vector<std::shared_ptr<asio::steady_timer>> waiting;
  int ipRequests = 0;
  // A running total that release() does not lower, so waitHeld() counts earlier holds too.
  int held = 0;

  // A timer to wait on when this IP request is to be held, else null.
  std::shared_ptr<asio::steady_timer> admit(const asio::any_io_executor& ex) {
    std::lock_guard lk(mu);
    ++ipRequests;
    if (!answerBeforeHold) return nullptr;
    if (*answerBeforeHold > 0) {
      --*answerBeforeHold;
      return nullptr;
    }
    auto t = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
    // Registered under the same lock as the decision to hold, so a release() that follows finds
    // it.
    waiting.push_back(t);
    ++held;
    heldMore.notify_all();
    return t;
  }
};

namespace {

asio::awaitable<void> handle(std::shared_ptr<exitSite::state> st, tcp::socket s) {
  std::string head;
  auto [rec, n] = co_await asio::async_read_until(s, asio::dynamic_buffer(head, kHeadLimit),
                                                  "\r\n\r\n", kTuple);
  if (rec) co_return;
  const auto sp = head.find(' ');
  // For "GET /ip HTTP/1.1" the spaces are at 3 and 7, so three characters from 4 give "/ip". A
  // query string stays in the path, and "/ip?x" gets the page.
  const std::string path =
      sp == std::string::npos ? "" : head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
  boost::system::error_code ec;
  std::string reply;
  if (path == "/ip") {
    // release() moves the timer's expiry to the past, so a wait that starts
    // after it ends at once: no wake-up is lost.
    if (auto t = st->admit(s.get_executor())) co_await t->async_wait(kTuple);
    std::string ip;
    {
      std::lock_guard lk(st->mu);
      ip = st->ip;
    }
    const auto peer = s.remote_endpoint(ec);
    if (ip.empty() && !ec) ip = peer.address().to_string();
    reply = answer("text/plain", ip, true);
  } else {
    reply = answer("text/html; charset=utf-8",
                   "<!doctype html><title>exit page</title><p>through the exit</p>", false);
  }
  co_await asio::async_write(s, asio::buffer(reply), kTuple);
  s.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> serve(std::shared_ptr<exitSite::state> st) {
  for (;;) {
    auto [ec, s] = co_await st->ln.async_accept(asio::make_strand(st->ln.get_executor()), kTuple);
    if (ec) co_return;
    ++st->accepted;
    asio::co_spawn(s.get_executor(), handle(st, std::move(s)), asio::detached);
  }
}

}  // namespace

exitSite::exitSite(asio::io_context& io) : s_(std::make_shared<state>(io)) {
  asio::co_spawn(s_->ln.get_executor(), serve(s_), asio::detached);
}

exitSite::~exitSite() {
  release();
  // The acceptor is closed on its own strand, where the accept loop uses it; the captured pointer
  // keeps the state alive until then.
  asio::post(s_->ln.get_executor(), [s = s_] {
    boost::system::error_code ignored;
    s->ln.close(ignored);
  });
}

std::uint16_t exitSite::port() const {
  return s_->port;
}

int exitSite::connections() const {
  return s_->accepted;
}

std::string exitSite::ipURL() const {
  return "http://127.0.0.1:" + std::to_string(s_->port) + "/ip";
}

void exitSite::answer(std::string ip) {
  std::lock_guard lk(s_->mu);
  s_->ip = std::move(ip);
}

void exitSite::holdAfter(int n) {
  std::lock_guard lk(s_->mu);
  s_->answerBeforeHold = n < 0 ? 0 : n;
}

void exitSite::release(std::optional<int> thenHoldAfter) {
  std::vector<std::shared_ptr<asio::steady_timer>> wake;
  {
    std::lock_guard lk(s_->mu);
    s_->answerBeforeHold = thenHoldAfter;
    if (thenHoldAfter && *thenHoldAfter < 0) s_->answerBeforeHold = 0;
    wake.swap(s_->waiting);
  }
  // Done after the lock is dropped, and on each timer's own strand, because its handler may be
  // starting the wait at that moment.
  for (auto& t : wake) {
    asio::post(t->get_executor(), [t] { t->expires_at(asio::steady_timer::time_point::min()); });
  }
}

int exitSite::ipRequests() const {
  std::lock_guard lk(s_->mu);
  return s_->ipRequests;
}

bool exitSite::waitHeld(int n, std::chrono::milliseconds bound) const {
  std::unique_lock lk(s_->mu);
  // The predicate is checked first, so holds made before this call count; false means the bound
  // passed.
  return s_->heldMore.wait_for(lk, bound, [&] { return s_->held >= n; });
}

}  // namespace tolm::split::testing
