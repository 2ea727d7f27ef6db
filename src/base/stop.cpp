#include "base/stop.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolm {

struct stopSignal::state {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  std::optional<clock::time_point> deadline;

  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;  // run in registration order
  std::uint64_t running = 0;                                   // id of the callback being run
  std::thread::id runner;

  std::shared_ptr<state> parent;
  std::uint64_t idInParent = 0;
  std::unordered_map<std::uint64_t, std::weak_ptr<state>> children;

  ~state();
  void fire();
  std::uint64_t add(std::function<void()> fn);
  void remove(std::uint64_t id);
};

// One thread fires signals whose deadline has passed. It starts with the first
// deadline and lives as long as the process.
class deadlineWatch {
 public:
  static deadlineWatch& get() {
    static deadlineWatch* w = new deadlineWatch();  // never destroyed: threads may still use it at exit
    return *w;
  }

  void add(stopSignal::clock::time_point when, const std::shared_ptr<stopSignal::state>& s) {
    std::lock_guard lk(mu_);
    due_.emplace(when, s);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    cv_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = due_.begin();
      if (stopSignal::clock::now() < first->first) {
        cv_.wait_until(lk, first->first);
        continue;
      }
      std::weak_ptr<stopSignal::state> w = first->second;
      due_.erase(first);
      lk.unlock();
      if (auto s = w.lock()) s->fire();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<stopSignal::clock::time_point, std::weak_ptr<stopSignal::state>> due_;
  std::thread thread_;
};

stopSignal::state::~state() {
  if (parent) {
    std::lock_guard lk(parent->mu);
    parent->children.erase(idInParent);
  }
}

void stopSignal::state::fire() {
  std::unique_lock lk(mu);
  if (fired) return;
  fired = true;
  cv.notify_all();
  runner = std::this_thread::get_id();
  // Callbacks may unregister others or themselves; take them one at a time.
  while (!callbacks.empty()) {
    auto node = callbacks.extract(callbacks.begin());
    running = node.key();
    lk.unlock();
    node.mapped()();
    node = {};  // its captures may take this lock when destroyed
    lk.lock();
    running = 0;
    cv.notify_all();
  }
  std::vector<std::shared_ptr<state>> kids;
  for (auto& [id, w] : children) {
    if (auto k = w.lock()) kids.push_back(std::move(k));
  }
  lk.unlock();
  for (auto& k : kids) k->fire();
}

std::uint64_t stopSignal::state::add(std::function<void()> fn) {
  std::unique_lock lk(mu);
  if (fired) {
    lk.unlock();
    fn();
    return 0;
  }
  std::uint64_t id = nextId++;
  callbacks.emplace(id, std::move(fn));
  return id;
}

void stopSignal::state::remove(std::uint64_t id) {
  std::unique_lock lk(mu);
  auto node = callbacks.extract(id);
  // A callback running on another thread may still use what its owner is about
  // to destroy; wait for it. On the firing thread itself it is us: no wait.
  if (running == id && runner != std::this_thread::get_id()) {
    cv.wait(lk, [&] { return running != id; });
  }
  lk.unlock();
  node = {};
}

stopSignal::stopSignal() : s_(std::make_shared<state>()) {}

stopSignal stopSignal::child() const {
  auto k = std::make_shared<state>();
  k->parent = s_;
  bool parentFired;
  {
    std::lock_guard lk(s_->mu);
    parentFired = s_->fired;
    k->deadline = s_->deadline;
    if (!parentFired) {
      k->idInParent = s_->nextId++;
      s_->children.emplace(k->idInParent, k);
    }
  }
  if (parentFired) k->fire();
  return stopSignal(std::move(k));
}

stopSignal stopSignal::childUntil(clock::time_point when) const {
  stopSignal k = child();
  {
    std::lock_guard lk(k.s_->mu);
    if (k.s_->deadline && *k.s_->deadline <= when) return k;
    k.s_->deadline = when;
  }
  deadlineWatch::get().add(when, k.s_);
  return k;
}

void stopSignal::fire() const { s_->fire(); }

bool stopSignal::stopped() const {
  std::lock_guard lk(s_->mu);
  return s_->fired || (s_->deadline && clock::now() >= *s_->deadline);
}

std::optional<stopSignal::clock::time_point> stopSignal::deadline() const {
  std::lock_guard lk(s_->mu);
  return s_->deadline;
}

std::optional<stopSignal::clock::duration> stopSignal::remaining() const {
  auto d = deadline();
  if (!d) return std::nullopt;
  auto left = *d - clock::now();
  return left > clock::duration::zero() ? left : clock::duration::zero();
}

bool stopSignal::waitUntil(clock::time_point when) const {
  std::unique_lock lk(s_->mu);
  auto until = when;
  if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
  s_->cv.wait_until(lk, until, [&] { return s_->fired; });
  return s_->fired || (s_->deadline && clock::now() >= *s_->deadline);
}

bool stopSignal::waitFor(clock::duration d) const { return waitUntil(clock::now() + d); }

void stopSignal::wait() const {
  std::unique_lock lk(s_->mu);
  if (s_->deadline) {
    s_->cv.wait_until(lk, *s_->deadline, [&] { return s_->fired; });
  } else {
    s_->cv.wait(lk, [&] { return s_->fired; });
  }
}

stopSignal::callback stopSignal::onStop(std::function<void()> fn) const {
  std::uint64_t id = s_->add(std::move(fn));
  if (id == 0) return {};
  return callback(s_, id);
}

stopSignal::callback::callback(callback&& other) noexcept
    : s_(std::move(other.s_)), id_(std::exchange(other.id_, 0)) {}

stopSignal::callback& stopSignal::callback::operator=(callback&& other) noexcept {
  if (this != &other) {
    release();
    s_ = std::move(other.s_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

stopSignal::callback::~callback() { release(); }

void stopSignal::callback::release() {
  if (s_ && id_ != 0) s_->remove(id_);
  s_.reset();
  id_ = 0;
}

}  // namespace tolm
