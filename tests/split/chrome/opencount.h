// Counts the opens of files in watched folders through inotify: how a test
// sees that an unchanged file was not read again. The kernel queues the
// event when the file is opened, so a count taken after a call returned
// holds every open the call made; it merges an open with the one queued just
// before it, so take the count after each call.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tolm::split::testing {

class openCount {
 public:
  openCount() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~openCount() {
    if (fd_ >= 0) ::close(fd_);
  }
  openCount(const openCount&) = delete;
  openCount& operator=(const openCount&) = delete;

  bool watch(const std::filesystem::path& dir) {
    return fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_OPEN) >= 0;
  }

  // The opens of files called `name` since the last call.
  int take(const std::string& name) {
    int n = 0;
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got <= 0) return n;
      for (ssize_t at = 0; at < got;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        if (ev->len > 0 && name == ev->name) ++n;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

 private:
  int fd_;
};

}  // namespace tolm::split::testing
