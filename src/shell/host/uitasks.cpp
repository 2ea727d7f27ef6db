#include "shell/host/uitasks.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace tolm::shell {

struct uiTasks::queue {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;  // a source that will run the front task is attached
  bool open = true;
};

namespace {

using queuePtr = std::shared_ptr<uiTasks::queue>;

gboolean runFront(gpointer data);

// REQUIRES: q.mu held.
void schedule(const queuePtr& q) {
  q->scheduled = true;
  // The source owns a reference, so a queue outlives the host while one of its
  // sources is still attached.
  g_idle_add_full(G_PRIORITY_DEFAULT, runFront, new queuePtr(q),
                  [](gpointer p) { delete static_cast<queuePtr*>(p); });
}

gboolean runFront(gpointer data) {
  const queuePtr& q = *static_cast<queuePtr*>(data);
  std::function<void()> task;
  {
    std::lock_guard lock(q->mu);
    q->scheduled = false;
    if (!q->open || q->tasks.empty()) return G_SOURCE_REMOVE;
    task = std::move(q->tasks.front());
    q->tasks.pop_front();
    if (!q->tasks.empty()) schedule(q);
  }
  task();
  return G_SOURCE_REMOVE;
}

}  // namespace

uiTasks::uiTasks() : q_(std::make_shared<queue>()) {}

uiTasks::~uiTasks() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(q_->mu);
  q_->open = false;
  dropped.swap(q_->tasks);
}

void uiTasks::post(std::function<void()> task) {
  std::lock_guard lock(q_->mu);
  if (!q_->open) return;
  q_->tasks.push_back(std::move(task));
  if (!q_->scheduled) schedule(q_);
}

}  // namespace tolm::shell
