// The process's own limits.
#include "platform/platform.h"

namespace tolm::platform {

// Sockets and handles have no per-process soft limit on Windows to raise.
status raiseDescriptorLimit() { return {}; }

// Left to the Windows heap, which decommits free pages of its own accord.
void releaseFreeMemory() {}

}  // namespace tolm::platform
