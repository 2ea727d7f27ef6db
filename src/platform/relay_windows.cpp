// Windows has no relay thread: a socket belongs to the completion port it
// was first bound to, so the caller relays its sockets on its own loop.
#include <winsock2.h>

#include "platform/platform.h"

namespace tolm::platform {

std::shared_ptr<relayGroup> newRelayGroup() {
  return nullptr;
}

bool quietSocket(nativeHandle s) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(s);
  p.events = POLLRDNORM;
  return ::WSAPoll(&p, 1, 0) == 0;
}

void ignoreBrokenPipes() {}

}  // namespace tolm::platform
