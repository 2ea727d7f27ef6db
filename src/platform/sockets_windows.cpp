#include <winsock2.h>

#include "platform/platform.h"

namespace tolm::platform {

bool quietSocket(nativeHandle s) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(s);
  p.events = POLLRDNORM;
  return ::WSAPoll(&p, 1, 0) == 0;
}

earlyConnect connectForWrite(nativeHandle, const void*, std::size_t) {
  // A send on a socket whose connect is under way fails with WSAENOTCONN.
  return earlyConnect::unsupported;
}

void ignoreBrokenPipes() {}

}  // namespace tolm::platform
