#include "panel/timing.h"

#include <mutex>

namespace tolm::panel {

namespace {

std::mutex mu;
panelTimings current;

}  // namespace

panelTimings timings() {
  std::lock_guard lk(mu);
  return current;
}

void setTimingsForTests(const panelTimings& t) {
  std::lock_guard lk(mu);
  current = t;
}

}  // namespace tolm::panel
