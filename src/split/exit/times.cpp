/*
 * Holds the table of times and the divisors that tests may set. An interval is divided on each
 * read, by its own factor if it has one and otherwise by the common scale, while exitTimeTable()
 * hands out the undivided values.
 */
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

// Relaxed access is enough for the factors, as no other data is published through them.
std::atomic<int> scale{1};

// The intervals that the runner reads by name, so that they may have a
// scale of their own; 0 is none.
struct ownScale {
  exitDuration exitTimes::*which;
  std::atomic<int> factor{0};
};
// An interval missing here cannot have its own scale: the setter ignores it and reads use the
// common one.
ownScale own[] = {{&exitTimes::longTry}, {&exitTimes::recheck}, {&exitTimes::landingCheck}};

ownScale* ownScaleOf(exitDuration exitTimes::*which) {
  for (auto& o : own) {
    if (o.which == which) return &o;
  }
  return nullptr;
}

}  // namespace

const exitTimes& exitTimeTable() {
  return kTimes;
}

exitDuration scaledInterval(exitDuration d) {
  return d / scale.load(std::memory_order_relaxed);
}

exitDuration scaledInterval(exitDuration exitTimes::*which) {
  const ownScale* o = ownScaleOf(which);
  const int f = o != nullptr ? o->factor.load(std::memory_order_relaxed) : 0;
  // The 600 s re-check lasts 6 s with an own factor of 100; without one and with a common scale of
  // 10 it lasts 60 s.
  return f > 0 ? kTimes.*which / f : scaledInterval(kTimes.*which);
}

void scaleExitTimesForTests(int factor) {
  // Anything below 1 becomes 1, which rules out a division by zero.
  scale.store(factor < 1 ? 1 : factor, std::memory_order_relaxed);
  for (auto& o : own) o.factor.store(0, std::memory_order_relaxed);
}

void scaleExitTimeForTests(exitDuration exitTimes::*which, int factor) {
  if (ownScale* o = ownScaleOf(which)) {
    // An own factor of 1 differs from none: it keeps the interval at full length whatever the
    // common scale.
    o->factor.store(factor < 1 ? 1 : factor, std::memory_order_relaxed);
  }
}

}  // namespace tolm::split
