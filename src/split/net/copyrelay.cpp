#include "split/net/copyrelay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "split/net/limits.h"

namespace tolm::split {

namespace {

constexpr auto kRelayTuple = asio::as_tuple(asio::use_awaitable_t<connStrand>{});
template <class T>
using relayAwaitable = asio::awaitable<T, connStrand>;

// Where a relay reads what it copies: one buffer per thread that relays,
// used only between a read and the write that follows it with no wait in
// between.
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

// Waits until `from` has bytes, then moves what it has to `to`; false once
// either has ended. Bytes that `to` does not take at once wait in a buffer
// of their own until it does.
relayAwaitable<bool> copyOnce(tcp::socket& from, tcp::socket& to) {
  auto [wec] = co_await from.async_wait(tcp::socket::wait_read, kRelayTuple);
  if (wec) co_return false;
  const std::span<char> buf = relayScratch();
  boost::system::error_code ec;
  const std::size_t n = from.read_some(asio::buffer(buf.data(), buf.size()), ec);
  if (ec == asio::error::would_block) co_return true;
  if (ec) co_return false;
  const std::size_t done = writeNow(to, buf.first(n), ec);
  if (ec) co_return false;
  if (done < n) {
    const std::size_t rest = n - done;
    auto held = std::make_unique_for_overwrite<char[]>(rest);
    std::memcpy(held.get(), buf.data() + done, rest);
    auto [xec, m] = co_await asio::async_write(to, asio::buffer(held.get(), rest), kRelayTuple);
    if (xec) co_return false;
  }
  co_return true;
}

// One direction until either socket ends, then closes both, which also ends
// the other direction.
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
  while (co_await copyOnce(from, to)) {
  }
}

}  // namespace

relayAwaitable<void> copyRelay(tcp::socket& browser, tcp::socket& upstream,
                               std::span<const char> pending, std::unique_ptr<char[]>& ahead) {
  using namespace asio::experimental::awaitable_operators;
  co_await (transfer(browser, upstream, pending, &ahead) ||
            transfer(upstream, browser, {}, nullptr));
}

}  // namespace tolm::split
