#include "split/net/limits.h"

#include <atomic>

namespace tolm::split {

using namespace std::chrono_literals;

namespace {

constexpr netLimits kLimits{
    .hopConnect = 5s,
    .hopSetup = 20s,
    .tlsHandshake = 10s,
    .request = 15s,
    .gateGreeting = 10s,
};

netLimits scaled(int factor) {
  return {
      .hopConnect = kLimits.hopConnect / factor,
      .hopSetup = kLimits.hopSetup / factor,
      .tlsHandshake = kLimits.tlsHandshake / factor,
      .request = kLimits.request / factor,
      .gateGreeting = kLimits.gateGreeting / factor,
  };
}

// Every factor ever asked for stays valid, so a reader never sees a freed set.
std::atomic<const netLimits*> current{&kLimits};

}  // namespace

const netLimits& limits() {
  return *current.load(std::memory_order_acquire);
}

void shortenNetLimitsForTests(int factor) {
  if (factor <= 1) {
    current.store(&kLimits, std::memory_order_release);
    return;
  }
  current.store(new netLimits(scaled(factor)), std::memory_order_release);  // lives to the end
}

}  // namespace tolm::split
