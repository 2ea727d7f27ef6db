// stopSignal: "stop now" for a piece of work, from any thread.
//
// A signal fires when fire() is called, when its deadline passes, or when the
// signal it was derived from fires. Firing is final. A stopSignal is a cheap
// handle: copies share one state, and all members are safe to call from any
// thread at once.
//
// Blocking code waits with waitFor()/waitUntil(); coroutine code awaits
// untilStopped() from stop_asio.h; code that must react (kill a child, close a
// socket) registers a callback with onStop().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tolm {

class stopSignal {
  struct state;

 public:
  using clock = std::chrono::steady_clock;

  // A new root signal with no deadline.
  stopSignal();

  // A signal that fires when this one fires, or earlier by its own fire().
  stopSignal child() const;
  // A child that also fires at `when` (or at this signal's earlier deadline).
  stopSignal childUntil(clock::time_point when) const;
  stopSignal childFor(clock::duration d) const { return childUntil(clock::now() + d); }

  // Fires the signal and every signal derived from it. Later calls do nothing.
  void fire() const;

  // True once fired or past the deadline.
  bool stopped() const;
  // The earliest deadline along the chain of parents, if any.
  std::optional<clock::time_point> deadline() const;
  // Time left until the deadline (zero when past), or nullopt without one.
  std::optional<clock::duration> remaining() const;

  // Block until the signal fires or `d` passes; true when it fired.
  bool waitFor(clock::duration d) const;
  bool waitUntil(clock::time_point when) const;
  void wait() const;

  // RAII handle of a callback registered with onStop(). Destroying it
  // unregisters the callback; if the callback is running on another thread at
  // that moment, the destructor waits for it to finish.
  class callback {
   public:
    callback() = default;
    callback(callback&& other) noexcept;
    callback& operator=(callback&& other) noexcept;
    callback(const callback&) = delete;
    callback& operator=(const callback&) = delete;
    ~callback();

   private:
    friend class stopSignal;
    callback(std::shared_ptr<stopSignal::state> s, std::uint64_t id) : s_(std::move(s)), id_(id) {}
    void release();
    std::shared_ptr<stopSignal::state> s_;
    std::uint64_t id_ = 0;
  };

  // Runs `fn` once when the signal fires: at once on this thread when it
  // already has, else on the thread that fires it.
  [[nodiscard]] callback onStop(std::function<void()> fn) const;

 private:
  friend class deadlineWatch;
  explicit stopSignal(std::shared_ptr<state> s) : s_(std::move(s)) {}
  std::shared_ptr<state> s_;
};

}  // namespace tolm
