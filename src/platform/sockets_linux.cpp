/*
 * Makes non-blocking TCP sockets and moves bytes through them, one system call at a time with no
 * waiting. Sends and receives share one mapping of errno to a result, so a caller sees bytes
 * moved, not ready, or failed.
 */
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace tolm::platform {

plainSocket::~plainSocket() {
  if (h_ != kNone) ::close(static_cast<int>(h_));
}

plainSocket newStreamSocket(bool ipv6) {
  const int fd =
      ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? plainSocket() : plainSocket(fd);
}

bool quietSocket(nativeHandle s) {
  char c;
  // Peeking leaves the byte queued for the real reader. Waiting data (1), the peer's close (0) and
  // a broken connection all make the socket not quiet.
  const ssize_t n = ::recv(static_cast<int>(s), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool writesWaitForConnect() {
  return true;
}

bool connectNow(nativeHandle s, const void* addr, std::size_t len) {
  // An interrupted connect goes on by itself.
  return ::connect(static_cast<int>(s), static_cast<const sockaddr*>(addr),
                   static_cast<socklen_t>(len)) == 0 ||
         errno == EINPROGRESS || errno == EINTR;
}

namespace {

// An end of stream stays distinct from an empty queue: recv returning 0 gives {0, false, false},
// EAGAIN gives {0, true, false}.
nowResult outcome(ssize_t n) {
  if (n >= 0) return {static_cast<std::size_t>(n), false, false};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {0, true, false};
  return {0, false, true};
}

}  // namespace

nowResult sendNow(nativeHandle s, const void* data, std::size_t len) {
  return outcome(::send(static_cast<int>(s), data, len, MSG_NOSIGNAL | MSG_DONTWAIT));
}

nowResult receiveNow(nativeHandle s, void* data, std::size_t len) {
  return outcome(::recv(static_cast<int>(s), data, len, MSG_DONTWAIT));
}

void ignoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolm::platform
