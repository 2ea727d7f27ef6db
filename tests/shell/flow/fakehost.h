// A recording stand-in for the web view: a loop thread of its own runs the
// dispatched tasks and the page calls one at a time, as the UI thread does,
// and every call the desktop makes on the window is recorded in order.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "shell/host/uihost.h"

namespace tolm::testing {

using namespace std::chrono_literals;

struct uiEvent {
  std::string kind;  // bind, init, eval, navigate, setHtml, terminate
  std::string text;
  std::string page;  // setHtml's page name
};

class recordingHost : public shell::uiHost {
 public:
  recordingHost() : loop_([this] { run(); }) {}
  ~recordingHost() override { stop(); }

  void bind(const std::string& name, pageFn fn, shell::callerCheck allowed) override {
    {
      std::lock_guard lk(mu_);
      fns_[name] = {std::move(fn), std::move(allowed)};
    }
    record("bind", name);
  }
  void init(const std::string& script) override { record("init", script); }
  void eval(const std::string& script) override { record("eval", script); }
  void navigate(const std::string& url) override { record("navigate", url); }
  void setHtml(const std::string& html, const std::string& page) override {
    record("setHtml", html, page);
  }
  void terminate() override { record("terminate", ""); }
  void allowNotifications(const std::string& origin) override {
    std::lock_guard lk(mu_);
    notifying_ = origin;
  }
  std::string notifying() {
    std::lock_guard lk(mu_);
    return notifying_;
  }
  void dispatch(std::function<void()> task) override {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    tasks_.push_back(std::move(task));
    cv_.notify_all();
  }

  // Runs `fn` on the loop thread after everything queued before it.
  template <class F>
  auto onUi(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> job(std::move(fn));
    auto done = job.get_future();
    dispatch([&job] { job(); });
    return done.get();
  }

  // A call of `name` that the document allowed to make it makes, on the
  // loop thread.
  result<json> call(const std::string& name, json args = json::array()) {
    return onUi([&]() -> result<json> {
      auto b = find(name);
      if (!b) return b.err();
      return b->fn(args);
    });
  }
  // Whether the web view would let `from` call `name`; asked on the loop
  // thread like the real host does.
  bool allows(const std::string& name, const shell::caller& from) {
    return onUi([&] {
      auto b = find(name);
      return b && b->allowed && b->allowed(from);
    });
  }

  bool has(const std::string& name) {
    std::lock_guard lk(mu_);
    return fns_.contains(name);
  }

  std::vector<uiEvent> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  // The events of one kind, in order.
  std::vector<std::string> texts(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (e.kind == kind) out.push_back(e.text);
    }
    return out;
  }

  // True once `pred` holds for the recorded events; false after `bound`.
  bool waitFor(const std::function<bool(const std::vector<uiEvent>&)>& pred,
               std::chrono::milliseconds bound = 60s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, bound, [&] { return pred(events_); });
  }

  // Ends the loop; tasks still queued are dropped, as when the window's loop
  // has returned.
  void stop() {
    {
      std::lock_guard lk(mu_);
      if (stopped_) return;
      stopped_ = true;
      cv_.notify_all();
    }
    loop_.join();
  }

 private:
  struct binding {
    pageFn fn;
    shell::callerCheck allowed;
  };
  result<binding> find(const std::string& name) {
    std::lock_guard lk(mu_);
    auto it = fns_.find(name);
    if (it == fns_.end()) return error("no page function " + name);
    return it->second;
  }

  void record(std::string kind, std::string text, std::string page = {}) {
    EXPECT_EQ(std::this_thread::get_id(), loop_.get_id()) << kind << " off the UI thread";
    std::lock_guard lk(mu_);
    events_.push_back({std::move(kind), std::move(text), std::move(page)});
    cv_.notify_all();
  }

  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stopped_ || !tasks_.empty(); });
      if (stopped_) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lk.unlock();
      task();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<uiEvent> events_;
  std::map<std::string, binding> fns_;
  bool stopped_ = false;
  std::string notifying_;
  std::thread loop_;
};

// Counts the events of `kind` whose text holds `part`.
inline std::size_t countOf(const std::vector<uiEvent>& ev, const std::string& kind,
                           const std::string& part) {
  std::size_t n = 0;
  for (const auto& e : ev) {
    if (e.kind == kind && e.text.find(part) != std::string::npos) ++n;
  }
  return n;
}

// The position of the first such event; npos when there is none.
inline std::size_t firstOf(const std::vector<uiEvent>& ev, const std::string& kind,
                           const std::string& part) {
  for (std::size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].kind == kind && ev[i].text.find(part) != std::string::npos) return i;
  }
  return std::string::npos;
}

}  // namespace tolm::testing
