// What the stamps of programsStamp share on both systems: a folder changed
// less than a second ago may change again within the same timestamp tick
// without its stamp showing it, so until then the stamp is new on every call
// and its reader looks again.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tolm::platform::sys {

inline std::int64_t nanosSince1970(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Modification times after this (nanoseconds since 1970) are recent.
inline std::int64_t settledBefore() {
  return nanosSince1970(std::chrono::system_clock::now() - std::chrono::seconds(1));
}

// The line a stamp gains while something in it is recent.
inline std::string recentMark() {
  return "recent " + std::to_string(nanosSince1970(std::chrono::system_clock::now())) + "\n";
}

}  // namespace tolm::platform::sys
