// uiTasks: the queue behind dispatch. Tasks posted from any thread run on the
// thread that runs the default GLib main context, one per loop iteration, in
// the order posted; posting wakes a sleeping loop.
//
// Each task runs from a main-loop source of its own, and the next one is
// scheduled before a task starts, so a task that runs a nested loop (a modal
// dialog) does not hold back the tasks behind it.
//
// Thread safety: post() from any thread. The destructor runs on the loop's
// thread; tasks still queued then are dropped without running.
#pragma once

#include <functional>
#include <memory>

namespace tolm::shell {

class uiTasks {
 public:
  uiTasks();
  ~uiTasks();
  uiTasks(const uiTasks&) = delete;
  uiTasks& operator=(const uiTasks&) = delete;

  void post(std::function<void()> task);

  struct queue;

 private:
  std::shared_ptr<queue> q_;
};

}  // namespace tolm::shell
