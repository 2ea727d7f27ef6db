#include "split/net/gate.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>

#include "platform/platform.h"
#include "split/net/copyrelay.h"
#include "split/net/sparehop.h"
#include "split/net/statusreq.h"

namespace tolm::split {

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The sockets of one accepted connection. The pointers are set and cleared by
// the connection's coroutine and read by the closes that Cut posts, all on
// the connection's strand.
struct connection {
  explicit connection(connStrand s) : strand(std::move(s)) {}
  connStrand strand;
  tcp::socket* browser = nullptr;
  tcp::socket* upstream = nullptr;

  void closeAll() {
    boost::system::error_code ignored;
    if (browser != nullptr) browser->close(ignored);
    if (upstream != nullptr) upstream->close(ignored);
  }
};

// The connections of every gate in the process. When they fall to a quarter
// of their peak since the last time, the allocator is asked to give the
// memory they held back, so that a passed load leaves no resident heap.
class connectionCount {
 public:
  void opened() {
    const std::size_t n = live_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::size_t peak = peak_.load(std::memory_order_relaxed);
    while (n > peak && !peak_.compare_exchange_weak(peak, n, std::memory_order_relaxed)) {
    }
  }
  void closed() {
    const std::size_t n = live_.fetch_sub(1, std::memory_order_relaxed) - 1;
    std::size_t peak = peak_.load(std::memory_order_relaxed);
    if (peak < kWorthReturning || n > peak / 4) return;
    if (peak_.compare_exchange_strong(peak, n, std::memory_order_relaxed)) {
      platform::releaseFreeMemory();
    }
  }

 private:
  static constexpr std::size_t kWorthReturning = 64;
  std::atomic<std::size_t> live_{0};
  std::atomic<std::size_t> peak_{0};
};

connectionCount& allConnections() {
  static connectionCount c;
  return c;
}

}  // namespace

struct exitGate::core {
  core(tcp::acceptor listener, statusFn st, helloFn hello)
      : ln(std::move(listener)), status(std::move(st)), onHello(std::move(hello)) {}

  std::mutex lnMu;  // guards every use of ln and retry; completions run without it
  tcp::acceptor ln;
  asio::steady_timer retry{ln.get_executor()};
  netDuration pause{};  // the wait before the next accept after a failed one
  bool closed = false;

  mutable std::mutex troubleMu;  // guards trouble
  std::optional<error> trouble;  // why accepts fail, until one succeeds again

  void setTrouble(std::optional<error> e) {
    std::lock_guard lk(troubleMu);
    trouble = std::move(e);
  }

  std::shared_mutex cbMu;  // shared while a callback runs; Close clears them
  statusFn status;
  helloFn onHello;

  std::atomic<std::shared_ptr<const socksHop>> upstream;
  // A connection through the published hop, ready for the next browser.
  hopSpare spare{ln.get_executor()};
  // The relays once set up, on the system's relay thread; null where there
  // is none, and the connections relay on the gate loop.
  const std::shared_ptr<platform::relayGroup> relays = platform::newRelayGroup();

  mutable std::mutex mu;  // guards conns
  std::unordered_set<std::shared_ptr<connection>> conns;

  void track(const std::shared_ptr<connection>& c) {
    {
      std::lock_guard lk(mu);
      conns.insert(c);
    }
    allConnections().opened();
  }
  // Once the connection has ended, or its relay counts for it instead.
  void untrack(const std::shared_ptr<connection>& c) {
    {
      std::lock_guard lk(mu);
      if (conns.erase(c) == 0) return;
    }
    allConnections().closed();
  }

  void cut() {
    upstream.store(nullptr);
    spare.follow(nullptr);
    if (relays) relays->cut();
    std::lock_guard lk(mu);
    for (const auto& c : conns) asio::post(c->strand, [c] { c->closeAll(); });
  }
};

namespace {

using core = exitGate::core;

// Waits for the next connection; serve() again from the completion.
void serve(std::shared_ptr<core> g);

asio::awaitable<void> handle(std::shared_ptr<core> g, tcp::socket browser, connStrand strand);

// The waits between accepts that keep failing: short at first, since a
// descriptor shortage often clears at once, never long.
constexpr netDuration kFirstPause = std::chrono::milliseconds(10);
constexpr netDuration kLongestPause = std::chrono::milliseconds(500);

// A failed accept that says nothing about the listener: the client left
// before it was taken.
bool clientGaveUp(const boost::system::error_code& ec) {
  return ec == asio::error::timed_out || ec == asio::error::connection_aborted;
}

// Accepts again after a pause, so that a shortage of descriptors, buffers or
// memory, which leaves the connection waiting in the backlog, does not spin.
void retryLater(const std::shared_ptr<core>& g) {
  std::lock_guard lk(g->lnMu);
  if (g->closed) return;
  g->pause = std::clamp(g->pause * 2, kFirstPause, kLongestPause);
  g->retry.expires_after(g->pause);
  g->retry.async_wait([g](boost::system::error_code ec) {
    if (!ec) serve(g);
  });
}

void serve(std::shared_ptr<core> g) {
  std::lock_guard lk(g->lnMu);
  if (g->closed) return;
  const auto* io = g->ln.get_executor().target<asio::io_context::executor_type>();
  if (io == nullptr) {
    // Not an io_context's listener: refuse everything rather than guess.
    boost::system::error_code ignored;
    g->ln.close(ignored);
    return;
  }
  g->ln.async_accept([g, ex = *io](boost::system::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted) return;  // the listener was closed
    if (ec && !clientGaveUp(ec)) {
      g->setTrouble(netError(ec));
      retryLater(g);
      return;
    }
    if (!ec) {
      g->setTrouble(std::nullopt);
      {
        std::lock_guard lk(g->lnMu);
        g->pause = {};
      }
      auto strand = asio::make_strand(ex);
      asio::co_spawn(strand, handle(g, std::move(s), strand), asio::detached);
    }
    serve(g);
  });
}

asio::awaitable<void> writeQuietly(tcp::socket& s, std::string_view bytes, ioLimit limit) {
  (void)co_await writeAll(s, asio::buffer(bytes.data(), bytes.size()), limit);
}

// The browser's SOCKS5 connection, from its first byte on. `ahead` holds
// the reader's bytes; the relay frees it once they are passed on.
asio::awaitable<void> relaySocks(core& g, const std::shared_ptr<connection>& c, bufferedReader& rd,
                                 std::unique_ptr<char[]>& ahead, ioLimit greeting) {
  auto hop = g.upstream.load();
  if (!hop) co_return;
  if (auto s = co_await readSocksGreeting(rd, greeting); !s) co_return;
  // The forward's connection: the spare, which the relay thread can take
  // as it is, or one opened now on the loop.
  platform::plainSocket plain;
  tcp::socket upstream(rd.socket().get_executor());
  if (auto spare = g.spare.take(hop)) {
    plain = std::move(spare->socket);
    // The copying relay, and a request that came with the greeting, need it
    // on the loop.
    if (!g.relays || !rd.unread().empty()) {
      boost::system::error_code ec;
      if (upstream.assign(spare->protocol, plain.get(), ec); ec) co_return;
      plain.release();
    }
  } else {
    auto opened = co_await hop->open();
    if (!opened) co_return;
    upstream = std::move(*opened);
  }
  c->upstream = &upstream;
  struct untrack {
    connection& c;
    ~untrack() {
      c.closeAll();
      c.upstream = nullptr;
    }
  } guard{*c};
  // Read before the check, so that a cut after it still ends the relay.
  const std::uint64_t ticket = g.relays ? g.relays->ticket() : 0;
  // Cut or a new hop came in while the chain was opened.
  if (g.upstream.load() != hop) co_return;

  static constexpr char kChosen[] = {0x05, 0x00};
  if (auto w = co_await writeAll(rd.socket(), asio::buffer(kChosen), ioLimit::none()); !w) {
    co_return;
  }

  // The browser's CONNECT request may already be in the read-ahead bytes.
  if (!g.relays) {
    g.spare.want(hop);
    co_await asio::co_spawn(c->strand, copyRelay(rd.socket(), upstream, rd.unread(), ahead),
                            asio::use_awaitable);
    co_return;
  }
  const auto pending = rd.unread();
  if (!pending.empty()) {
    auto [wec, m] =
        co_await asio::async_write(upstream, asio::buffer(pending.data(), pending.size()), kTuple);
    if (wec) co_return;
  }
  ahead.reset();
  boost::system::error_code bec, uec;
  // Both are so at the system's level already: the browser's since the gate
  // made it so, the forward's once it has waited (a spare is made so).
  for (auto* s : {&rd.socket(), &upstream}) {
    if (!s->is_open() || s->non_blocking() || s->native_non_blocking()) continue;
    if (s->native_non_blocking(true, bec); bec) co_return;
  }
  const auto b = rd.socket().release(bec);
  const auto u =
      plain ? plain.release() : static_cast<platform::nativeHandle>(upstream.release(uec));
  g.untrack(c);
  g.relays->adopt(ticket, static_cast<platform::nativeHandle>(b), u);
  g.spare.want(hop);
}

// serveStatus: one status request, then close.
asio::awaitable<void> serveStatus(core& g, bufferedReader& rd, ioLimit limit) {
  statusVerdict v =
      judgeStatusRequest({rd.unread().data(), rd.unread().size()}, kStatusRequestLimit);
  while (v.k == statusVerdict::needMore) {
    if (auto m = co_await rd.more(limit); !m) {
      v.k = statusVerdict::notFound;
      break;
    }
    v = judgeStatusRequest({rd.unread().data(), rd.unread().size()}, kStatusRequestLimit);
  }
  tcp::socket& s = rd.socket();
  if (v.k != statusVerdict::answer) {
    co_await writeQuietly(s, v.k == statusVerdict::forbidden ? kStatusForbidden : kStatusNotFound,
                          limit);
    co_return;
  }

  std::string answer;
  {
    std::shared_lock lk(g.cbMu);
    if (!g.status) co_return;  // the gate was closed
    if (!v.hello.empty() && g.onHello) g.onHello(v.hello);
    answer = statusAnswer(exitStatusText(g.status()));
  }
  co_await writeQuietly(s, answer, limit);
  boost::system::error_code ignored;
  s.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> handle(std::shared_ptr<core> g, tcp::socket browser, connStrand strand) {
  auto c = std::make_shared<connection>(std::move(strand));
  c->browser = &browser;
  g->track(c);
  // Lets the first bytes and the short answers go without a wait; the
  // waiting steps are unchanged by it.
  boost::system::error_code nb;
  browser.non_blocking(true, nb);
  struct untrack {
    core& g;
    std::shared_ptr<connection>& c;
    ~untrack() {
      c->closeAll();
      c->browser = nullptr;
      g.untrack(c);
    }
  } guard{*g, c};

  auto ahead = std::make_unique_for_overwrite<char[]>(kReadAhead);
  const auto greeting = ioLimit::after(limits().gateGreeting);
  bufferedReader rd(browser, {ahead.get(), kReadAhead});
  if (auto first = co_await rd.fill(1, greeting); !first) co_return;

  const char b = rd.unread()[0];
  if (b == 0x05) {
    co_await relaySocks(*g, c, rd, ahead, greeting);
  } else if (b >= 'A' && b <= 'Z') {
    // Every HTTP method begins so; anything but the status request gets 404.
    auto head = std::make_unique_for_overwrite<char[]>(kStatusRequestLimit);
    rd.moveTo({head.get(), kStatusRequestLimit});
    ahead.reset();
    co_await serveStatus(*g, rd, greeting);
  }
}

}  // namespace

asio::awaitable<status> readSocksGreeting(bufferedReader& r, ioLimit limit) {
  if (auto f = co_await r.fill(2, limit); !f) co_return f;
  const auto count = static_cast<unsigned char>(r.unread()[1]);
  if (auto f = co_await r.fill(2 + std::size_t{count}, limit); !f) co_return f;
  auto methods = r.unread().subspan(2, count);
  bool none = false;
  for (char m : methods) none = none || m == 0x00;
  r.consume(2 + std::size_t{count});
  if (!none) co_return error("不支持的认证方式");
  co_return status{};
}

exitGate::exitGate(tcp::acceptor ln, statusFn status, helloFn onHello)
    : core_(std::make_shared<core>(std::move(ln), std::move(status), std::move(onHello))) {
  serve(core_);
}

exitGate::~exitGate() {
  Close();
}

void exitGate::publish(std::shared_ptr<const socksHop> hop) {
  core_->upstream.store(hop);
  core_->spare.follow(std::move(hop));
}

std::shared_ptr<const socksHop> exitGate::upstream() const {
  return core_->upstream.load();
}

void exitGate::Cut() {
  core_->cut();
}

void exitGate::Close() {
  {
    std::lock_guard lk(core_->lnMu);
    core_->closed = true;
    boost::system::error_code ignored;
    core_->ln.close(ignored);
    core_->retry.cancel();
  }
  core_->cut();
  std::unique_lock lk(core_->cbMu);
  core_->status = nullptr;
  core_->onHello = nullptr;
}

std::optional<error> exitGate::acceptTrouble() const {
  std::lock_guard lk(core_->troubleMu);
  return core_->trouble;
}

std::size_t exitGate::openConnections() const {
  const std::size_t relays = core_->relays ? core_->relays->open() : 0;
  std::lock_guard lk(core_->mu);
  return core_->conns.size() + relays;
}

std::unique_ptr<exitGate> newExitGate(tcp::acceptor ln, exitGate::statusFn status,
                                      exitGate::helloFn onHello) {
  return std::make_unique<exitGate>(std::move(ln), std::move(status), std::move(onHello));
}

}  // namespace tolm::split
