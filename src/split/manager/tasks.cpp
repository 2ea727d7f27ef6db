#include "split/manager/tasks.h"

#include <thread>
#include <utility>

namespace tolm::split {

void taskBook::start(std::function<void()> fn) {
  {
    std::lock_guard lk(s_->mu);
    ++s_->running;
  }
  auto ended = [s = s_] {
    std::lock_guard lk(s->mu);
    if (--s->running == 0) s->idle.notify_all();
  };
  try {
    std::thread([fn = std::move(fn), ended]() mutable {
      fn();
      ended();
      fn = nullptr;
    }).detach();
  } catch (...) {
    ended();
    throw;
  }
}

bool taskBook::waitUntil(clock::time_point until) {
  std::unique_lock lk(s_->mu);
  return s_->idle.wait_until(lk, until, [this] { return s_->running == 0; });
}

void taskBook::waitAll() {
  std::unique_lock lk(s_->mu);
  s_->idle.wait(lk, [this] { return s_->running == 0; });
}

}  // namespace tolm::split
