// The process's own limits.
#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace tolm::platform {

status raiseDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) {
    return error(std::string("getrlimit RLIMIT_NOFILE: ") + std::strerror(errno));
  }
  if (r.rlim_cur == r.rlim_max) return {};
  r.rlim_cur = r.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &r) != 0) {
    return error(std::string("setrlimit RLIMIT_NOFILE: ") + std::strerror(errno));
  }
  return {};
}

void releaseFreeMemory() {
  ::malloc_trim(0);
}

}  // namespace tolm::platform
