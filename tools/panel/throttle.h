// Slows down password guessing: after a few wrong logins from one address,
// that address must wait before its next try, twice as long after each
// further miss (capped). A wait is answered at once, without hashing, so
// guesses cost the panel nothing.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace tolmvps {

class loginThrottle {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr int kFreeMisses = 5;
  static constexpr std::chrono::seconds kMaxWait{300};
  static constexpr std::size_t kMaxAddresses = 4096;

  // Zero when `peer` may try now, else how long it must still wait. A try
  // counts as a miss until passed() says otherwise, so tries sent side by
  // side are held back as well.
  std::chrono::seconds attempt(const std::string& peer, clock::time_point now = clock::now());
  void passed(const std::string& peer);

 private:
  struct misses {
    int count = 0;  // tries since the last success
    clock::time_point until;
  };
  std::mutex mu_;
  std::map<std::string, misses> by_;
};

}  // namespace tolmvps
