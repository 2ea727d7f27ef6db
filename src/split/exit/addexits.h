// The add pipeline's view of exit detection (onboarding::exitProbe), served by
// split routing: a SOCKS5 hop to the test forward's port, detectExit,
// lookupGeo and the place names.
//
// Thread safety: every call runs its own event loop on the calling thread, so
// several adds may share one object. Calls block; never make them on an
// io_context thread.
#pragma once

#include <string>
#include <vector>

#include "onboarding/exitprobe.h"

namespace tolm::split {

class splitExits : public onboarding::exitProbe {
 public:
  result<int> freeLocalPort() override;
  result<std::vector<std::string>> detect(const stopSignal& stop, int port) override;
  result<onboarding::exitPlace> locate(const stopSignal& stop, int port) override;
  std::string place(const onboarding::exitPlace& at) const override;
};

}  // namespace tolm::split
