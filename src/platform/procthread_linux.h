// The thread that forks every child and reaps the processes nobody waits for.
//
// PR_SET_PDEATHSIG fires when the thread that forked a child ends, not when
// the process does, so children must come from a thread that lives as long as
// the process. It runs with every signal blocked, so no handler of ours can
// run in a freshly forked child.
#pragma once

#include <sys/types.h>

#include <functional>
#include <utility>

namespace tolm::platform::sys {

class procThread {
 public:
  static procThread& get();

  // Runs `forkFn` on the thread and returns what it returned, with errno.
  // REQUIRES: `forkFn` only forks; the child side never returns.
  std::pair<pid_t, int> fork(const std::function<pid_t()>& forkFn);

  // Takes `pidfd`. Whenever it becomes readable the thread calls `tryReap`,
  // until that returns true; then the pidfd is closed.
  void adopt(int pidfd, std::function<bool()> tryReap);

 private:
  struct impl;
  procThread();
  impl* impl_;
};

}  // namespace tolm::platform::sys
