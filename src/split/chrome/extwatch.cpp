#include "split/chrome/extwatch.h"

#include <system_error>

#include "base/text.h"
#include "platform/platform.h"

namespace tolm::split {

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Records that cannot be read again stay good this long after the last good
// reading (Chrome replaces the files while writing them).
constexpr auto kStaleRecords = seconds(10);
// A hello this recent shows the extension running.
constexpr auto kHelloFresh = seconds(90);
// How long "pending" may be reported before it turns "unknown".
constexpr auto kPendingMax = seconds(20);

bool notRunning(const std::string& state) {
  return state == "off" || state == "dev_off" || state == "missing";
}

}  // namespace

std::string prefsStamp(const fs::path& profile) {
  std::string out;
  for (std::string_view name : {kSecurePreferences, kPreferences}) {
    auto st = platform::statPath(profile / name);
    if (!st) continue;
    out += std::string(name) + " " + std::to_string(st->size) + " " + std::to_string(st->mtimeNs) +
           " " + std::to_string(st->ctimeNs) + " " + std::to_string(st->inode) + "\n";
  }
  return out;
}

std::pair<extCache, bool> extWatch::records(const fs::path& profile, const fs::path& root,
                                            extTime now) {
  std::lock_guard lock(mu_);
  auto [entry, usable] = recordsLocked(profile, root, now);
  return {entry != nullptr ? *entry : extCache{}, usable};
}

std::pair<const extCache*, bool> extWatch::recordsLocked(const fs::path& profile,
                                                         const fs::path& root, extTime now) {
  std::string stamp = prefsStamp(profile);
  auto it = cache_.find(platform::utf8(profile));
  if (it == cache_.end() || it->second.stamp != stamp) {
    auto read = readExtRecords(profile, root);
    if (!read) {
      if (it == cache_.end()) return {nullptr, false};
      return {&it->second, now - it->second.read < kStaleRecords};
    }
    extCache fresh{std::move(stamp), std::move(read->recs), read->at, {}};
    if (it == cache_.end()) {
      it = cache_.emplace(platform::utf8(profile), std::move(fresh)).first;
    } else {
      it->second = std::move(fresh);
    }
  }
  it->second.read = now;
  return {&it->second, true};
}

std::map<std::string, extCheck> extWatch::check(const fs::path& userData, const fs::path& root,
                                                const std::vector<std::string>& dirs,
                                                const std::map<std::string, std::string>& expected,
                                                const std::map<std::string, extTime>& lastHello,
                                                extTime now) {
  std::lock_guard lock(mu_);
  auto expectedOf = [&](const std::string& dir) {
    auto it = expected.find(dir);
    return it == expected.end() ? std::string() : it->second;
  };

  std::map<std::string, extCheck> out;
  std::map<std::string, extTime> fileTime;
  for (const auto& dir : dirs) {
    auto [entry, usable] = recordsLocked(userData / dir, root, now);
    if (!usable) {
      out[dir] = {"unknown", {}};
      continue;
    }
    auto j = judgeExt(expectedOf(dir), entry->recs);
    out[dir] = {std::move(j.state), std::move(j.others)};
    fileTime[dir] = entry->at;
    for (const auto& r : entry->recs) {
      if (r.On) used_[lowerAscii(r.Folder)] = now;
    }
  }

  for (const auto& dir : dirs) {
    extCheck& c = out[dir];
    auto hello = lastHello.find(dir);
    bool evidentlyRunning = false;
    if (notRunning(c.State) && hello != lastHello.end() && now - hello->second < kHelloFresh &&
        hello->second > fileTime[dir]) {
      auto used = used_.find(lowerAscii(expectedOf(dir)));
      evidentlyRunning = used == used_.end() || hello->second > used->second;
    }
    if (!evidentlyRunning) {
      pending_.erase(dir);
      continue;
    }
    auto since = pending_.try_emplace(dir, now).first->second;
    c = {now - since <= kPendingMax ? "pending" : "unknown", {}};
  }
  return out;
}

std::shared_ptr<const extOwnerMap> extWatch::owners(const fs::path& root) {
  std::lock_guard lock(mu_);
  return owners_.owners(root);
}

extChecksResult extChecks(extWatch& watch, const seenBook& seen, const fs::path& userData,
                          const fs::path& root, const std::vector<chromeProfile>& profiles,
                          extTime now) {
  extChecksResult out;
  out.owners = watch.owners(root);
  const auto picked = extFolders(*out.owners);
  std::vector<std::string> dirs;
  for (const auto& p : profiles) {
    dirs.push_back(p.Dir);
    out.folders[p.Dir] = extFolderFor(root, picked, p);
  }
  out.checks = watch.check(userData, root, dirs, out.folders, seen.helloTimes(), now);
  return out;
}

}  // namespace tolm::split
