// Which profile's extension last asked which gate for its status (hello), and
// when each profile's configuration last changed. The split manager holds one
// book; gates report to it through their runners.
//
// Thread safety: every member may be called from any thread; the book's own
// lock (seenMu) is held only briefly and nothing is called under it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "split/chrome/extrecords.h"

namespace tolm::split {

struct extSeen {
  extTime at;        // time of the last hello
  std::string exit;  // ID of the exit whose gate received it

  bool operator==(const extSeen&) const = default;
};

class seenBook {
 public:
  // A status request of the profile folder `dir` reached the gate of `exitID`.
  void hello(const std::string& dir, const std::string& exitID, extTime now = extClock::now());
  // The profile's configuration changed (bound, moved, unbound, renamed).
  void markChanged(const std::string& dir, extTime now = extClock::now());
  // Drops the profile's hello (it was unbound).
  void forget(const std::string& dir);

  std::optional<extSeen> seen(const std::string& dir) const;
  std::optional<extTime> changed(const std::string& dir) const;
  // The time of every profile's last hello.
  std::map<std::string, extTime> helloTimes() const;

 private:
  mutable std::mutex seenMu_;
  std::map<std::string, extSeen> seen_;
  std::map<std::string, extTime> changed_;
};

}  // namespace tolm::split
