/*
 * Counts login tries per address and makes an address wait once it reaches kFreeMisses, until
 * passed() erases its entry.
 */
#include "throttle.h"

#include <algorithm>

namespace tolmvps {

std::chrono::seconds loginThrottle::attempt(const std::string& peer, clock::time_point now) {
  std::lock_guard lk(mu_);
  // Rounded up, so 0.2 s left reports 1 rather than the zero that means go ahead.
  if (auto it = by_.find(peer); it != by_.end() && it->second.until > now)
    return std::chrono::ceil<std::chrono::seconds>(it->second.until - now);
  if (by_.size() >= kMaxAddresses && !by_.count(peer)) {
    // Forget those whose wait is over; a flood of addresses cannot grow the map.
    std::erase_if(by_, [&](const auto& e) { return e.second.until <= now; });
    if (by_.size() >= kMaxAddresses) by_.erase(by_.begin());
  }
  misses& m = by_[peer];
  ++m.count;
  if (m.count < kFreeMisses) return std::chrono::seconds(0);
  // The fifth try sets a 1 s wait, the sixth 2 s, the fourteenth 512 s cut to 300.
  int doublings = std::min(m.count - kFreeMisses, 16);
  auto wait = std::min<std::chrono::seconds>(std::chrono::seconds(1LL << doublings), kMaxWait);
  m.until = now + wait;
  return std::chrono::seconds(0);
}

void loginThrottle::passed(const std::string& peer) {
  std::lock_guard lk(mu_);
  by_.erase(peer);
}

}  // namespace tolmvps
