// Small pieces shared by the Linux files of the platform layer.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/platform.h"

namespace tolm::platform::sys {

// "open /a/b: No such file or directory", tagged kNotFound for ENOENT.
inline error errnoError(std::string_view op, const fs::path& path, int err) {
  std::string msg = std::string(op) + " " + path.string() + ": " + std::strerror(err);
  return err == ENOENT ? error::coded(std::string(kNotFound), std::move(msg))
                       : error(std::move(msg));
}

// Owns one file descriptor.
class fd {
 public:
  fd() = default;
  explicit fd(int n) : n_(n) {}
  fd(fd&& o) noexcept : n_(std::exchange(o.n_, -1)) {}
  fd& operator=(fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.n_, -1));
    return *this;
  }
  ~fd() { reset(); }
  int get() const { return n_; }
  explicit operator bool() const { return n_ >= 0; }
  int release() { return std::exchange(n_, -1); }
  void reset(int n = -1) {
    if (n_ >= 0) ::close(n_);
    n_ = n;
  }

 private:
  int n_ = -1;
};

// Writes all of `bytes`, retrying on EINTR and short writes. Returns 0 or errno.
inline int writeAll(int f, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(f, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// pidfd_open(2). Called directly: glibc 2.36's <sys/pidfd.h> lacks C linkage
// for C++. The descriptor is close-on-exec.
inline int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace tolm::platform::sys
