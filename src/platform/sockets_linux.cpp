#include <signal.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/platform.h"

namespace tolm::platform {

bool quietSocket(nativeHandle s) {
  char c;
  const ssize_t n = ::recv(static_cast<int>(s), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

earlyConnect connectForWrite(nativeHandle s, const void* addr, std::size_t len) {
  // A write before the handshake is done waits for it (a non-blocking one
  // hears "would block"); on loopback the handshake is usually done when
  // connect returns. An interrupted connect goes on by itself.
  if (::connect(static_cast<int>(s), static_cast<const sockaddr*>(addr),
                static_cast<socklen_t>(len)) == 0 ||
      errno == EINPROGRESS || errno == EINTR) {
    return earlyConnect::started;
  }
  return earlyConnect::failed;
}

void ignoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolm::platform
