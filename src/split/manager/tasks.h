// taskBook: threads a manager starts and waits for. Each task runs on a
// thread of its own; the count of running ones lives in a state the threads
// share, so a task that outlives every wait, and the book itself, still ends
// safely. Ended threads are joined by the next start (Wine's threads hang when
// detached ones end while others start); those still held when the book goes
// are detached then.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

  taskBook() = default;
  ~taskBook();
  taskBook(const taskBook&) = delete;
  taskBook& operator=(const taskBook&) = delete;

 private:
  struct state {
    std::mutex mu;
    std::condition_variable idle;
    int running = 0;
    std::map<std::thread::id, std::thread> threads;
    std::vector<std::thread::id> ended;  // threads past their task, not joined yet
  };
  std::shared_ptr<state> s_ = std::make_shared<state>();
};

}  // namespace tolm::split
