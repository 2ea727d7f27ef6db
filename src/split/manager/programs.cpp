#include "split/manager/programs.h"

#include <utility>

#include "platform/platform.h"

namespace tolm::split {

programLookups::sources programLookups::sources::system() {
  return {platform::programsStamp, platform::findSSH, platform::findChrome, clock::now};
}

programLookups::programLookups(sources s) : src_(std::move(s)) {}

programsFound programLookups::now() {
  std::lock_guard lk(mu_);
  std::string stamp = src_.stamp();
  const auto t = src_.now();
  if (!found_ || stamp != stamp_ || t - at_ >= kRecheck) {
    found_ = programsFound{src_.ssh(), src_.chrome()};
    stamp_ = std::move(stamp);
    at_ = t;
  }
  return *found_;
}

}  // namespace tolm::split
