// sleepCtx: the runner's waits, shortened by the test scale of times.h.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/stop.h"
#include "base/stop_asio.h"
#include "split/exit/times.h"

namespace tolm::split {

// Waits the interval `d` (scaled). True when it passed, false when `ctx`
// fired or reached its deadline first.
inline boost::asio::awaitable<bool> sleepCtx(stopSignal ctx, exitDuration d) {
  co_return co_await sleepFor(std::move(ctx), scaledInterval(d));
}

}  // namespace tolm::split
