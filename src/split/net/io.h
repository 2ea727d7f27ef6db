// Socket steps with a limit: every read, write and connect of the hop and the
// gate's greeting goes through these, so that a passed limit shows up as an
// "i/o timeout" error of the step that was waiting, like a socket deadline.
//
// All functions run on the calling coroutine's executor and touch only the
// socket they are given; a socket is used by one coroutine at a time.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/neterr.h"
#include "base/stop.h"
#include "base/stop_asio.h"
#include "split/net/limits.h"

namespace tolm::split {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// When a step must have finished: a point in time and, optionally, a stop
// signal that ends it earlier. `stop` is not owned and outlives the step.
struct ioLimit {
  using clock = std::chrono::steady_clock;
  clock::time_point until = clock::time_point::max();
  const stopSignal* stop = nullptr;

  // No limit at all.
  static ioLimit none() { return {}; }
  // `t`, or the stop signal's earlier deadline.
  static ioLimit at(clock::time_point t, const stopSignal* stop = nullptr);
  static ioLimit after(netDuration d, const stopSignal* stop = nullptr) {
    return at(clock::now() + d, stop);
  }
  bool bounded() const { return stop != nullptr || until != clock::time_point::max(); }
  // The time is up or the stop signal has fired.
  bool passed() const;
  // The error for a step that this limit ended.
  error ended() const;
};

namespace detail {

template <class T>
asio::awaitable<T> uncancellable(asio::awaitable<T> op) {
  // The losing side of a race completes its operation with an error code
  // instead of throwing on its next co_await.
  co_await asio::this_coro::throw_if_cancelled(false);
  co_return co_await std::move(op);
}

template <class T>
asio::awaitable<std::optional<result<T>>> race(asio::awaitable<T> op, ioLimit limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit.until);
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (limit.stop != nullptr) {
    auto r =
        co_await (uncancellable(std::move(op)) || std::move(wait) || untilStopped(*limit.stop));
    if (r.index() == 0) co_return result<T>(std::get<0>(std::move(r)));
    co_return result<T>(limit.ended());
  }
  auto r = co_await (uncancellable(std::move(op)) || std::move(wait));
  if (r.index() == 0) co_return result<T>(std::get<0>(std::move(r)));
  co_return result<T>(limit.ended());
}

}  // namespace detail

// Runs `op` unless the limit ends first. The operation that loses the race is
// cancelled; when the limit wins, the result is limit.ended(). Works from any
// executor: the race runs on a strand of its own, since a cancellation must
// not meet its operation on another thread.
template <class T>
asio::awaitable<result<T>> within(asio::awaitable<T> op, ioLimit limit) {
  if (!limit.bounded()) co_return co_await std::move(op);
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto r = co_await asio::co_spawn(strand, detail::race(std::move(op), limit), asio::use_awaitable);
  co_return std::move(*r);
}

// On a socket made non-blocking, readSome and writeAll first try at once
// and wait (under the limit) only for what would block, while the limit
// holds.
//
// Reads exactly buf.size() bytes. A short read is an error ("EOF" when the
// peer closed first).
asio::awaitable<status> readExact(tcp::socket& s, asio::mutable_buffer buf, ioLimit limit);
// Reads what is there, at least one byte.
asio::awaitable<result<std::size_t>> readSome(tcp::socket& s, asio::mutable_buffer buf,
                                              ioLimit limit);
asio::awaitable<status> writeAll(tcp::socket& s, asio::const_buffer buf, ioLimit limit);
// A TCP connection to "host:port", where host is an IP address or a name
// resolved on this machine. Errors read "dial tcp <addr>: <why>".
asio::awaitable<result<tcp::socket>> dialTcp(std::string_view addr, ioLimit limit);

// Splits "host:port" or "[v6]:port". The port is a decimal number 0-65535.
// Errors follow "address %s: missing port in address" and the like.
result<std::pair<std::string, std::uint16_t>> splitHostPort(std::string_view addr);

}  // namespace tolm::split
