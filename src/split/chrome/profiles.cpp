/*
 * Produces the list of Chrome profiles from the "Local State" file and keeps the last good reading
 * for callers that ask often. A call goes from profilesNow or profileCache through profilesIn and
 * readChromeProfiles to parseLocalState, which filters, extracts and sorts. Failures travel up as
 * errors until profilesIn turns them into display text. Only profileCache holds state, and its
 * lock covers the stamp, the kept result and the reading that fills them.
 */
#include "split/chrome/profiles.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "platform/platform.h"
#include "split/chrome/files.h"
#include "split/net/statusreq.h"

namespace tolm::split {

namespace {

// A profile that profiles_order does not list sorts after every listed one.
constexpr std::size_t kUnlisted = 1048576;

// A file modified this little before it was looked at may change again
// within the same timestamp tick (up to a second on some file systems).
constexpr auto kSettle = std::chrono::seconds(1);

// The depth of the path picks the rule: profile.info_cache.Default.name has four names and is kept
// by its last one. Depth 3, the profile folder itself, takes the default branch, since folder
// names are not known in advance.
bool keepLocalState(const std::vector<std::string>& path) {
  switch (path.size()) {
    case 1:
      return path[0] == "profile";
    case 2:
      return path[1] == "info_cache" || path[1] == "profiles_order";
    case 4:
      return path[3] == "name" || path[3] == "gaia_name" || path[3] == "user_name";
    default:
      return true;
  }
}

std::string stringMember(const chromeJson& j, std::string_view key) {
  const chromeJson* v = member(j, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

json toJson(const chromeProfile& p) {
  return json{{"dir", p.Dir}, {"name", p.Name}, {"account", p.Account}, {"email", p.Email}};
}

result<std::vector<chromeProfile>> parseLocalState(std::string_view text) {
  auto parsed = parseChromeJson(text, keepLocalState);
  if (!parsed) return error("无法解析 Chrome 的 Local State：" + parsed.err().message);
  const chromeJson* profile = member(*parsed, "profile");
  if (profile == nullptr) return std::vector<chromeProfile>{};

  // emplace ignores a key it already holds, so a folder listed twice keeps its first place.
  // Entries that are not strings still use up an index, which is harmless because only relative
  // order counts.
  std::map<std::string, std::size_t> position;
  if (const chromeJson* order = member(*profile, "profiles_order");
      order != nullptr && order->is_array()) {
    for (std::size_t i = 0; i < order->size(); ++i) {
      if ((*order)[i].is_string()) position.emplace((*order)[i].get<std::string>(), i);
    }
  }

  std::vector<chromeProfile> out;
  const chromeJson* cache = member(*profile, "info_cache");
  if (cache == nullptr || !cache->is_object()) return out;
  for (const auto& [dir, info] : cache->items()) {
    if (!isProfileFolderName(dir)) continue;
    out.push_back({dir, stringMember(info, "name"), stringMember(info, "gaia_name"),
                   stringMember(info, "user_name")});
  }
  auto pos = [&](const chromeProfile& p) {
    auto it = position.find(p.Dir);
    return it == position.end() ? kUnlisted : it->second;
  };
  // With the order ["Profile 2", "Default"] and an unlisted "Profile 1", the positions are 0, 1
  // and 1048576. Unlisted profiles share one position, so Dir decides among them, compared as
  // text: "Profile 10" comes before "Profile 2".
  std::stable_sort(out.begin(), out.end(), [&](const chromeProfile& a, const chromeProfile& b) {
    auto pa = pos(a), pb = pos(b);
    return pa != pb ? pa < pb : a.Dir < b.Dir;
  });
  return out;
}

result<std::vector<chromeProfile>> readChromeProfiles(const std::filesystem::path& path) {
  auto text = readChromeFile(path);
  if (!text) return text.err();
  return parseLocalState(*text);
}

profilesNowResult profilesIn(const std::filesystem::path& userDataDir) {
  auto list = readChromeProfiles(userDataDir / "Local State");
  if (list) return {std::move(*list), {}};
  if (list.err().has(platform::kNotFound)) {
    return {{}, "没有找到 Chrome 的用户数据（还没装 Chrome，或从没打开过）"};
  }
  return {{}, list.err().message};
}

profilesNowResult profilesNow() {
  return profilesIn(platform::chromeUserDataDir());
}

profilesNowResult profileCache::profiles(const std::filesystem::path& userDataDir) {
  const auto file = userDataDir / "Local State";
  // Taken before the stat, so a file counts as settled only when it was
  // modified well before it was read.
  const auto lookedAt = std::chrono::system_clock::now();
  auto st = platform::statPath(file);
  std::lock_guard lk(mu_);
  // The path is compared too, because one cache can be asked about different folders and holds
  // only the latest.
  if (st && trusted_ && *st == stamp_ && file == file_) return kept_;
  // Cleared before reading, so a failed reading leaves nothing to be served by the next call.
  // Errors are not kept, and a file that appears later is noticed at once.
  trusted_ = false;
  profilesNowResult out = profilesIn(userDataDir);
  if (st && out.err.empty()) {
    const auto settled = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             (lookedAt - kSettle).time_since_epoch())
                             .count();
    file_ = file;
    stamp_ = *st;
    kept_ = out;
    // Looked at when the clock shows 100.0 s, a file modified at 98.9 is trusted, one modified at
    // 99.4 is read again next time.
    trusted_ = st->mtimeNs <= settled;
  }
  return out;
}

profilesNowResult profileCache::profiles() {
  return profiles(platform::chromeUserDataDir());
}

}  // namespace tolm::split
