/*
 * Moves bytes between descriptors inside the kernel with splice(2), which needs a pipe on at least
 * one side. The pipe object owns both of its ends and can be moved but leaves -1 behind, so each
 * descriptor is closed once. Each splice step reports its outcome as a state instead of waiting.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/platform.h"

namespace tolm::platform {

splicePipe::splicePipe(splicePipe&& o) noexcept
    : readFd_(std::exchange(o.readFd_, -1)), writeFd_(std::exchange(o.writeFd_, -1)) {}

splicePipe& splicePipe::operator=(splicePipe&& o) noexcept {
  // Without this check a self-move would close the descriptors it is meant to keep.
  if (this != &o) {
    close();
    readFd_ = std::exchange(o.readFd_, -1);
    writeFd_ = std::exchange(o.writeFd_, -1);
  }
  return *this;
}

splicePipe::~splicePipe() {
  close();
}

void splicePipe::close() {
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
  readFd_ = writeFd_ = -1;
}

bool splicePipe::open(std::size_t capacity) {
  // Reopening drops the old pipe first, along with any bytes still in it.
  close();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readFd_ = fds[0];
  writeFd_ = fds[1];
  // A larger pipe moves more per call; the kernel keeps its default when the
  // size is refused, which still works.
  (void)::fcntl(writeFd_, F_SETPIPE_SZ, static_cast<int>(capacity));
  return true;
}

namespace {

spliceStep spliceOnce(int from, int to, std::size_t max) {
  for (;;) {
    const ssize_t n = ::splice(from, nullptr, to, nullptr, max, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
    if (n > 0) return {spliceStep::moved, static_cast<std::size_t>(n)};
    if (n == 0) return {spliceStep::end, 0};
    switch (errno) {
      case EINTR:
        continue;
      // Either side can cause this, an empty source or a full target; the result does not say
      // which.
      case EAGAIN:
        return {spliceStep::wouldBlock, 0};
      // The kernel refuses splice for these descriptors, so this is kept apart from an I/O
      // failure.
      case EINVAL:
      case ENOSYS:
        return {spliceStep::unsupported, 0};
      default:
        return {spliceStep::failed, 0};
    }
  }
}

}  // namespace

spliceStep spliceSome(nativeHandle from, nativeHandle to, std::size_t max) {
  return spliceOnce(static_cast<int>(from), static_cast<int>(to), max);
}

void ignoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolm::platform
