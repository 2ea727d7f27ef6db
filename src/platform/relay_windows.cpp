// Windows has no relay thread: a socket belongs to the completion port it
// was first bound to, so the caller relays its sockets on its own loop.
#include "platform/platform.h"

namespace tolm::platform {

std::shared_ptr<relayGroup> newRelayGroup() {
  return nullptr;
}

}  // namespace tolm::platform
