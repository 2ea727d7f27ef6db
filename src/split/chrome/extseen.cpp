#include "split/chrome/extseen.h"

namespace tolm::split {

void seenBook::hello(const std::string& dir, const std::string& exitID, extTime now) {
  std::lock_guard lock(seenMu_);
  seen_[dir] = {now, exitID};
}

void seenBook::markChanged(const std::string& dir, extTime now) {
  std::lock_guard lock(seenMu_);
  changed_[dir] = now;
}

void seenBook::forget(const std::string& dir) {
  std::lock_guard lock(seenMu_);
  seen_.erase(dir);
}

std::optional<extSeen> seenBook::seen(const std::string& dir) const {
  std::lock_guard lock(seenMu_);
  auto it = seen_.find(dir);
  if (it == seen_.end()) return std::nullopt;
  return it->second;
}

std::optional<extTime> seenBook::changed(const std::string& dir) const {
  std::lock_guard lock(seenMu_);
  auto it = changed_.find(dir);
  if (it == changed_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, extTime> seenBook::helloTimes() const {
  std::lock_guard lock(seenMu_);
  std::map<std::string, extTime> out;
  for (const auto& [dir, s] : seen_) out.emplace(dir, s.at);
  return out;
}

}  // namespace tolm::split
