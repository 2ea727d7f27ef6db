// taskBook: threads a manager starts and waits for. Each task runs on a
// thread of its own, detached; the count of running ones lives in a state the
// threads share, so a task that outlives every wait, and the book itself,
// still ends safely.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tolm::split {

class taskBook {
 public:
  using clock = std::chrono::steady_clock;

  // Runs `fn` on a new thread. What `fn` holds is released on that thread
  // after the task counts as ended, so the last owner of the book's owner may
  // be a task.
  void start(std::function<void()> fn);
  // True once no task runs; false when `until` came first.
  bool waitUntil(clock::time_point until);
  void waitAll();

 private:
  struct state {
    std::mutex mu;
    std::condition_variable idle;
    int running = 0;
  };
  std::shared_ptr<state> s_ = std::make_shared<state>();
};

}  // namespace tolm::split
