// Windows has no splice: no pipe is ever open, and every step says so, so
// the relay copies through its own buffers.
#include <utility>

#include "platform/platform.h"

namespace tolm::platform {

splicePipe::splicePipe(splicePipe&& o) noexcept
    : readFd_(std::exchange(o.readFd_, -1)), writeFd_(std::exchange(o.writeFd_, -1)) {}

splicePipe& splicePipe::operator=(splicePipe&& o) noexcept {
  readFd_ = std::exchange(o.readFd_, -1);
  writeFd_ = std::exchange(o.writeFd_, -1);
  return *this;
}

splicePipe::~splicePipe() = default;

void splicePipe::close() {
  readFd_ = writeFd_ = -1;
}

bool splicePipe::open(std::size_t) {
  return false;
}

spliceStep spliceSome(nativeHandle, nativeHandle, std::size_t) {
  return {spliceStep::unsupported, 0};
}

void ignoreBrokenPipes() {}

}  // namespace tolm::platform
