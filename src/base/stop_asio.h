// Awaiting a stopSignal inside Asio coroutines.
//
//   using namespace boost::asio::experimental::awaitable_operators;
//   auto r = co_await (sock.async_read_some(buf, use_awaitable) || untilStopped(stop));
//
// The operation that loses the race is cancelled, so a wait always ends when
// the signal fires or its deadline passes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "base/stop.h"

namespace tolm {

// Completes when `stop` fires or its deadline passes.
inline boost::asio::awaitable<void> untilStopped(stopSignal stop) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<boost::asio::steady_timer>(ex);
  timer->expires_at(stop.deadline().value_or(boost::asio::steady_timer::time_point::max()));
  // The callback may run on any thread; the timer is only touched on its executor.
  auto cb = stop.onStop([timer, ex] { boost::asio::post(ex, [timer] { timer->cancel(); }); });
  boost::system::error_code ec;
  while (!stop.stopped()) {
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // A cancellation by the losing side of a race ends the coroutine instead.
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) co_return;
  }
}

// Sleeps for `d`; false when `stop` fired first.
inline boost::asio::awaitable<bool> sleepFor(stopSignal stop, stopSignal::clock::duration d) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<boost::asio::steady_timer>(ex);
  auto until = stopSignal::clock::now() + d;
  if (auto dl = stop.deadline(); dl && *dl < until) until = *dl;
  timer->expires_at(until);
  auto cb = stop.onStop([timer, ex] { boost::asio::post(ex, [timer] { timer->cancel(); }); });
  boost::system::error_code ec;
  co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  co_return !stop.stopped();
}

}  // namespace tolm
