// What the add pipeline needs of the split routing's exit detection, as an
// interface so that onboarding does not depend on split. The split side
// implements it over freeLocalPort, a socksHop without landing, detectExit,
// lookupGeo and geoInfo::place.
//
// Thread safety: the pipeline calls it from the add's own thread; an
// implementation may be shared by several managers.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/stop.h"

namespace tolm::onboarding {

struct exitPlace {
  std::string CC;    // country code, or empty
  std::string City;  // or empty
};

class exitProbe {
 public:
  virtual ~exitProbe() = default;
  // A loopback TCP port that was free a moment ago.
  virtual result<int> freeLocalPort() = 0;
  // The public IPs seen through the SOCKS5 proxy at 127.0.0.1:port, within
  // `stop`. Errors carry the detection's text.
  virtual result<std::vector<std::string>> detect(const stopSignal& stop, int port) = 0;
  // Where the exit behind 127.0.0.1:port is, within `stop`.
  virtual result<exitPlace> locate(const stopSignal& stop, int port) = 0;
  // The Chinese place name shown for a country code and city.
  virtual std::string place(const exitPlace& at) const = 0;
};

}  // namespace tolm::onboarding
