#include "split/exit/times.h"

#include <atomic>

namespace tolm::split {

using namespace std::chrono_literals;

namespace {

constexpr exitTimes kTimes{
    .gatePortRetry = 10s,
    .backoffFirst = 3s,
    .backoffDouble = 60s,
    .longTry = 60s,
    .mismatchWait = 300s,
    .recheck = 600s,
    .landingCheck = 60s,
    .forwardStart = 25s,
    .probeConnect = 1s,
    .probeInterval = 300ms,
    .detectRound = 40s,
};

std::atomic<int> scale{1};

}  // namespace

const exitTimes& exitTimeTable() {
  return kTimes;
}

exitDuration scaledInterval(exitDuration d) {
  return d / scale.load(std::memory_order_relaxed);
}

void scaleExitTimesForTests(int factor) {
  scale.store(factor < 1 ? 1 : factor, std::memory_order_relaxed);
}

}  // namespace tolm::split
