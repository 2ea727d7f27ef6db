// probeResult: what the sites would see through an exit, as one probe found
// it. The binding flow and the proxy import both keep these.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "split/config/geo.h"

namespace tolm::split {

struct probeResult {
  std::vector<std::string> IPs;
  geoInfo geo;
  std::chrono::system_clock::time_point at;
};

}  // namespace tolm::split
