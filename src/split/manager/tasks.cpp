#include "split/manager/tasks.h"

#include <thread>
#include <utility>

namespace tolm::split {

void taskBook::start(std::function<void()> fn) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lk(s_->mu);
    for (const auto& id : s_->ended) {
      auto it = s_->threads.find(id);
      finished.push_back(std::move(it->second));
      s_->threads.erase(it);
    }
    s_->ended.clear();
    ++s_->running;
    // Under the lock, so the thread is in the map before it can mark its end.
    try {
      std::thread t([fn = std::move(fn), s = s_]() mutable {
        fn();
        {
          std::lock_guard lk(s->mu);
          s->ended.push_back(std::this_thread::get_id());
          if (--s->running == 0) s->idle.notify_all();
        }
        fn = nullptr;
      });
      const auto id = t.get_id();
      s_->threads.emplace(id, std::move(t));
    } catch (...) {
      if (--s_->running == 0) s_->idle.notify_all();
      throw;
    }
  }
  for (auto& t : finished) t.join();
}

taskBook::~taskBook() {
  std::lock_guard lk(s_->mu);
  for (auto& [id, t] : s_->threads) t.detach();
  s_->threads.clear();
  s_->ended.clear();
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
