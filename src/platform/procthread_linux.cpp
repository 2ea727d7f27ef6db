#include "platform/procthread_linux.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tolm::platform::sys {

namespace {
struct job {
  const std::function<pid_t()>* fn;
  pid_t pid = -1;
  int err = 0;
  bool done = false;
};
struct watched {
  int pidfd;
  std::function<bool()> tryReap;
};
}  // namespace

struct procThread::impl {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<job*> jobs;
  std::vector<watched> incoming;
  int wake = -1;

  void poke() {
    std::uint64_t one = 1;
    while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void loop() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::vector<watched> list;
    std::vector<pollfd> pfds;
    for (;;) {
      pfds.assign(1, pollfd{wake, POLLIN, 0});
      for (auto& w : list) pfds.push_back(pollfd{w.pidfd, POLLIN, 0});
      if (::poll(pfds.data(), pfds.size(), -1) < 0) continue;
      std::vector<watched> still;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (pfds[i + 1].revents != 0 && list[i].tryReap()) {
          ::close(list[i].pidfd);
        } else {
          still.push_back(std::move(list[i]));
        }
      }
      list = std::move(still);
      if (pfds[0].revents == 0) continue;
      std::uint64_t n;
      while (::read(wake, &n, sizeof n) < 0 && errno == EINTR) {
      }
      std::deque<job*> todo;
      {
        std::lock_guard lk(mu);
        todo.swap(jobs);
        for (auto& w : incoming) list.push_back(std::move(w));
        incoming.clear();
      }
      for (job* j : todo) {
        pid_t pid = (*j->fn)();
        int err = errno;
        std::lock_guard lk(mu);
        j->pid = pid;
        j->err = err;
        j->done = true;
      }
      if (!todo.empty()) cv.notify_all();
    }
  }
};

procThread& procThread::get() {
  static procThread* t = new procThread();  // never destroyed: it must outlive every child
  return *t;
}

procThread::procThread() : impl_(new impl()) {
  impl_->wake = ::eventfd(0, EFD_CLOEXEC);
  if (impl_->wake < 0) {
    std::perror("eventfd");
    std::abort();
  }
  std::thread([i = impl_] { i->loop(); }).detach();
}

std::pair<pid_t, int> procThread::fork(const std::function<pid_t()>& forkFn) {
  job j{&forkFn};
  std::unique_lock lk(impl_->mu);
  impl_->jobs.push_back(&j);
  impl_->poke();
  impl_->cv.wait(lk, [&] { return j.done; });
  return {j.pid, j.err};
}

void procThread::adopt(int pidfd, std::function<bool()> tryReap) {
  std::lock_guard lk(impl_->mu);
  impl_->incoming.push_back(watched{pidfd, std::move(tryReap)});
  impl_->poke();
}

}  // namespace tolm::platform::sys
