// Test doubles around the exit runners: an owner that stands in for the split
// manager, and a log of the statuses a runner reported that waits for the
// ones a test needs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "split/exit/owner.h"
#include "split/net/exitstatus.h"

namespace tolm::split::testing {

// The split manager as far as a runner sees it.
class fakeOwner : public exitOwner {
 public:
  stopSignal context() const override { return life_; }
  void withConfig(const std::function<void(const splitConfig&)>& fn) override {
    std::lock_guard lk(mu_);
    fn(cfg_);
  }
  void hello(const std::string& profile, const std::string& exitID) override {
    std::lock_guard lk(mu_);
    hellos_.push_back(profile + "@" + exitID);
  }

  void edit(const std::function<void(splitConfig&)>& fn) {
    std::lock_guard lk(mu_);
    fn(cfg_);
  }
  splitConfig config() {
    std::lock_guard lk(mu_);
    return cfg_;
  }
  std::vector<std::string> hellos() {
    std::lock_guard lk(mu_);
    return hellos_;
  }

 private:
  stopSignal life_;
  std::mutex mu_;
  splitConfig cfg_;
  std::vector<std::string> hellos_;
};

// Every status the runners recorded, in order.
class statusLog {
 public:
  void add(const exitStatus& s) {
    std::lock_guard lk(mu_);
    seen_.push_back(s);
    cv_.notify_all();
  }
  std::size_t count() {
    std::lock_guard lk(mu_);
    return seen_.size();
  }
  std::vector<exitStatus> all() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  // Waits until `done` accepts what was recorded so far, or until `until`;
  // `done`'s last answer. `done` runs under the log's lock, once at the start
  // and again after each wake-up.
  bool waitUntil(std::chrono::steady_clock::time_point until,
                 const std::function<bool(const std::vector<exitStatus>&)>& done) {
    std::unique_lock lk(mu_);
    return cv_.wait_until(lk, until, [&] { return done(seen_); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<exitStatus> seen_;
};

}  // namespace tolm::split::testing
