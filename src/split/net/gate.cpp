#include "split/net/gate.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>

#include "platform/platform.h"
#include "split/net/statusreq.h"

namespace tolm::split {

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A connection's coroutines run on a strand of their own. The relay's
// coroutines name its type, and the strand wraps the io_context's executor
// itself, so that no operation copies a type-erased executor (which
// allocates); the sockets keep the plain executor for the same reason.
using connStrand = asio::strand<asio::io_context::executor_type>;
constexpr auto kRelayTuple = asio::as_tuple(asio::use_awaitable_t<connStrand>{});
template <class T>
using relayAwaitable = asio::awaitable<T, connStrand>;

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

  mutable std::mutex mu;  // guards conns
  std::unordered_set<std::shared_ptr<connection>> conns;

  void track(const std::shared_ptr<connection>& c, bool add) {
    {
      std::lock_guard lk(mu);
      if (add) {
        conns.insert(c);
      } else {
        conns.erase(c);
      }
    }
    if (add) {
      allConnections().opened();
    } else {
      allConnections().closed();
    }
  }

  void cut() {
    upstream.store(nullptr);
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

// Room asked of each relay pipe: a bigger pipe moves more per splice call.
// Its pages are only held while bytes are in it.
constexpr std::size_t kPipeRoom = 256 * 1024;
// A bulk stream that has moved nothing for this long gives its pipe back and
// waits like a trickle, holding no descriptor beyond its sockets.
constexpr auto kPipeIdle = std::chrono::seconds(1);

using relayClock = std::chrono::steady_clock;
using relayTimer =
    asio::basic_waitable_timer<relayClock, asio::wait_traits<relayClock>, connStrand>;

// Where a relay reads what it copies: one buffer per thread that relays,
// used only between a read and the write that follows it with no wait in
// between, so that a waiting relay holds no buffer of its own.
std::span<char> relayScratch() {
  thread_local std::unique_ptr<char[]> buf;
  if (!buf) buf = std::make_unique_for_overwrite<char[]>(kRelayBuffer);
  return {buf.get(), kRelayBuffer};
}

// Writes what `to` takes at once; the count written. `ec` is left clear
// when the socket is only full.
std::size_t writeNow(tcp::socket& to, std::span<const char> b, boost::system::error_code& ec) {
  std::size_t done = 0;
  while (done < b.size()) {
    done += to.write_some(asio::buffer(b.data() + done, b.size() - done), ec);
    if (ec == asio::error::would_block) {
      ec = {};
      break;
    }
    if (ec) break;
  }
  return done;
}

enum class copied { some, full, ended };

// Waits until `from` has bytes, then moves what it has to `to`; `full` when
// the read filled the scratch buffer (the stream is bulk). Bytes that `to`
// does not take at once wait in a buffer of their own until it does.
relayAwaitable<copied> copyOnce(tcp::socket& from, tcp::socket& to) {
  auto [wec] = co_await from.async_wait(tcp::socket::wait_read, kRelayTuple);
  if (wec) co_return copied::ended;
  const std::span<char> buf = relayScratch();
  boost::system::error_code ec;
  const std::size_t n = from.read_some(asio::buffer(buf.data(), buf.size()), ec);
  if (ec == asio::error::would_block) co_return copied::some;
  if (ec) co_return copied::ended;
  const std::size_t done = writeNow(to, buf.first(n), ec);
  if (ec) co_return copied::ended;
  if (done < n) {
    const std::size_t rest = n - done;
    auto held = std::make_unique_for_overwrite<char[]>(rest);
    std::memcpy(held.get(), buf.data() + done, rest);
    auto [xec, m] = co_await asio::async_write(to, asio::buffer(held.get(), rest), kRelayTuple);
    if (xec) co_return copied::ended;
  }
  co_return n == buf.size() ? copied::full : copied::some;
}

enum class spliced { ended, idle, unsupported };

// Tells a bulk stream that has moved nothing for kPipeIdle while it waits for
// input. One timer wakes at most once per kPipeIdle, instead of a timer set
// again and raced against every wait of the stream, which cost a fifth of
// the relay's time. It lives apart from the relay's frame: a wake-up already
// queued when the relay moves on must find it still there.
struct quietWatch {
  explicit quietWatch(const connStrand& s) : timer(s) {}
  relayTimer timer;
  relayClock::time_point lastMoved = relayClock::now();
  asio::cancellation_signal stopRead;  // ends the read wait alone
  bool reading = false;
  bool idle = false;
  bool done = false;
};

void watchQuiet(const std::shared_ptr<quietWatch>& w) {
  w->timer.expires_at(w->lastMoved + kPipeIdle);
  w->timer.async_wait([w](boost::system::error_code ec) {
    if (ec || w->done) return;
    if (w->reading && relayClock::now() - w->lastMoved >= kPipeIdle) {
      w->idle = true;
      w->stopRead.emit(asio::cancellation_type::terminal);
      return;
    }
    // Moved meanwhile, or waiting to write out what the pipe holds: not idle.
    if (relayClock::now() - w->lastMoved >= kPipeIdle) w->lastMoved = relayClock::now();
    watchQuiet(w);
  });
}

// Moves `from` to `to` through `pipe` until either fails or ends (`ended`),
// or `from` has been silent for kPipeIdle with the pipe empty (`idle`).
// `unsupported` when these sockets cannot be spliced and nothing was moved.
relayAwaitable<spliced> spliceAll(tcp::socket& from, tcp::socket& to, platform::splicePipe& pipe) {
  auto w = std::make_shared<quietWatch>(co_await asio::this_coro::executor);
  struct stopWatch {
    quietWatch& w;
    ~stopWatch() {
      w.done = true;
      w.timer.cancel();
    }
  } guard{*w};
  watchQuiet(w);
  bool first = true;
  for (;;) {
    // The pipe is empty here, so "would block" means `from` has nothing.
    auto in = platform::spliceSome(from.native_handle(), pipe.writeEnd(), kPipeRoom);
    if (in.k == platform::spliceStep::wouldBlock) {
      if (w->idle) co_return spliced::idle;
      w->reading = true;
      auto [wec] = co_await from.async_wait(
          tcp::socket::wait_read, asio::bind_cancellation_slot(w->stopRead.slot(), kRelayTuple));
      w->reading = false;
      // Bytes that came with the wake-up wait for the copy that follows.
      if (w->idle) co_return spliced::idle;
      if (wec) co_return spliced::ended;
      continue;
    }
    if (in.k == platform::spliceStep::unsupported && first) co_return spliced::unsupported;
    if (in.k != platform::spliceStep::moved) co_return spliced::ended;
    first = false;
    w->lastMoved = relayClock::now();
    for (std::size_t held = in.bytes; held > 0;) {
      auto out = platform::spliceSome(pipe.readEnd(), to.native_handle(), held);
      if (out.k == platform::spliceStep::moved) {
        held -= out.bytes;
        continue;
      }
      if (out.k != platform::spliceStep::wouldBlock) co_return spliced::ended;
      auto [wec] = co_await to.async_wait(tcp::socket::wait_write, kRelayTuple);
      if (wec) co_return spliced::ended;
    }
  }
}

// Copies `from` to `to` until either fails or ends, then closes both, which
// also ends the other direction. `pending` bytes, read ahead from `from`
// into `ahead`, go first; `ahead` is freed once they are sent. A relay that
// waits holds no buffer: bytes are read only when they are there. Once a
// read fills the scratch buffer the stream is bulk and moves on through a
// pipe of its own, which it gives back when it falls silent.
relayAwaitable<void> transfer(tcp::socket& from, tcp::socket& to, std::span<const char> pending,
                              std::unique_ptr<char[]>* ahead) {
  co_await asio::this_coro::throw_if_cancelled(false);
  struct closeBoth {
    tcp::socket& a;
    tcp::socket& b;
    ~closeBoth() {
      boost::system::error_code ignored;
      a.close(ignored);
      b.close(ignored);
    }
  } guard{from, to};
  boost::system::error_code ec;
  from.non_blocking(true, ec);
  if (!ec) to.non_blocking(true, ec);
  if (ec) co_return;
  if (!pending.empty()) {
    auto [wec, n] =
        co_await asio::async_write(to, asio::buffer(pending.data(), pending.size()), kRelayTuple);
    if (wec) co_return;
  }
  if (ahead != nullptr) ahead->reset();
  bool spliceable = true;
  for (;;) {
    const copied c = co_await copyOnce(from, to);
    if (c == copied::ended) co_return;
    if (c != copied::full || !spliceable) continue;
    platform::splicePipe pipe;
    if (!pipe.open(kPipeRoom)) continue;  // out of descriptors: copy on
    switch (co_await spliceAll(from, to, pipe)) {
      case spliced::ended:
        co_return;
      case spliced::unsupported:
        spliceable = false;
        break;
      case spliced::idle:
        break;
    }
  }
}

// Both directions until either ends; the other is then cancelled.
relayAwaitable<void> relay(tcp::socket& browser, tcp::socket& upstream,
                           std::span<const char> pending, std::unique_ptr<char[]>& ahead) {
  using namespace asio::experimental::awaitable_operators;
  co_await (transfer(browser, upstream, pending, &ahead) ||
            transfer(upstream, browser, {}, nullptr));
}

asio::awaitable<void> writeQuietly(tcp::socket& s, std::string_view bytes, ioLimit limit) {
  (void)co_await writeAll(s, asio::buffer(bytes.data(), bytes.size()), limit);
}

// The browser's SOCKS5 connection, from its first byte on. `ahead` holds
// the reader's bytes; the relay frees it once they are passed on.
asio::awaitable<void> relaySocks(core& g, connection& c, bufferedReader& rd,
                                 std::unique_ptr<char[]>& ahead, ioLimit greeting) {
  auto hop = g.upstream.load();
  if (!hop) co_return;
  if (auto s = co_await readSocksGreeting(rd, greeting); !s) co_return;
  auto opened = co_await hop->open();
  if (!opened) co_return;
  tcp::socket upstream = std::move(*opened);
  c.upstream = &upstream;
  struct untrack {
    connection& c;
    ~untrack() {
      c.closeAll();
      c.upstream = nullptr;
    }
  } guard{c};
  // Cut or a new hop came in while the chain was opened.
  if (g.upstream.load() != hop) co_return;

  static constexpr char kChosen[] = {0x05, 0x00};
  auto [ec, n] = co_await asio::async_write(rd.socket(), asio::buffer(kChosen), kTuple);
  if (ec) co_return;

  // The browser's CONNECT request may already be in the read-ahead bytes.
  co_await asio::co_spawn(c.strand, relay(rd.socket(), upstream, rd.unread(), ahead),
                          asio::use_awaitable);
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
  g->track(c, true);
  struct untrack {
    core& g;
    std::shared_ptr<connection>& c;
    ~untrack() {
      c->closeAll();
      c->browser = nullptr;
      g.track(c, false);
    }
  } guard{*g, c};

  auto ahead = std::make_unique_for_overwrite<char[]>(kReadAhead);
  const auto greeting = ioLimit::after(limits().gateGreeting);
  bufferedReader rd(browser, {ahead.get(), kReadAhead});
  if (auto first = co_await rd.fill(1, greeting); !first) co_return;

  const char b = rd.unread()[0];
  if (b == 0x05) {
    co_await relaySocks(*g, *c, rd, ahead, greeting);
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
  // A relay's peer may vanish mid-splice; that must end the relay, not us.
  static const bool ignored = (platform::ignoreBrokenPipes(), true);
  (void)ignored;
  serve(core_);
}

exitGate::~exitGate() {
  Close();
}

void exitGate::publish(std::shared_ptr<const socksHop> hop) {
  core_->upstream.store(std::move(hop));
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
  std::lock_guard lk(core_->mu);
  return core_->conns.size();
}

std::unique_ptr<exitGate> newExitGate(tcp::acceptor ln, exitGate::statusFn status,
                                      exitGate::helloFn onHello) {
  return std::make_unique<exitGate>(std::move(ln), std::move(status), std::move(onHello));
}

}  // namespace tolm::split
