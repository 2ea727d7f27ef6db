// Runs a task on the UI thread after a delay, unless dropped first.
//
// Thread safety: made and dropped on the UI thread; the waiting happens on a
// thread of its own, which hands the task over through `dispatch`.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "base/stop.h"

namespace tolm::shell {

class uiTimer {
 public:
  using dispatchFn = std::function<void(std::function<void()>)>;
  uiTimer(dispatchFn dispatch, std::chrono::milliseconds delay, std::function<void()> fn)
      : thread_([this, dispatch = std::move(dispatch), delay, fn = std::move(fn)] {
          if (!stop_.waitFor(delay)) dispatch(fn);
        }) {}
  ~uiTimer() {
    stop_.fire();
    thread_.join();
  }
  uiTimer(const uiTimer&) = delete;
  uiTimer& operator=(const uiTimer&) = delete;

 private:
  stopSignal stop_;
  std::thread thread_;
};

}  // namespace tolm::shell
