// The Chrome profiles, from Chrome's own "Local State" file. Chrome's files
// are only read, never written.
//
// Thread safety: plain functions over files and values; profileCache has a
// lock of its own.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/platform.h"

namespace tolm::split {

// One Chrome profile. Dir, the profile's folder under Chrome's user data
// folder ("Default", "Profile 3", ...), is its identity everywhere in split
// routing.
struct chromeProfile {
  std::string Dir;
  std::string Name;     // the profile's name in Chrome
  std::string Account;  // the signed-in account's name
  std::string Email;    // the signed-in account's address

  bool operator==(const chromeProfile&) const = default;
};

// {"dir", "name", "account", "email"} for the pages.
json toJson(const chromeProfile& p);

// The profiles listed in the text of a "Local State" file, in Chrome's order
// (profiles_order; unlisted ones after the listed, by Dir). Keys of
// info_cache that are not profile folder names are skipped, and members of
// an unexpected type count as absent.
//   Error: "无法解析 Chrome 的 Local State：<reason>".
result<std::vector<chromeProfile>> parseLocalState(std::string_view text);

// parseLocalState of the file at `path`; a read error is returned as it is.
result<std::vector<chromeProfile>> readChromeProfiles(const std::filesystem::path& path);

// The profiles of Chrome's user data folder (platform::chromeUserDataDir).
struct profilesNowResult {
  std::vector<chromeProfile> profiles;  // empty on error
  std::string err;                      // empty on success; the text the split page shows
};
profilesNowResult profilesNow();
// The same for a given user data folder.
profilesNowResult profilesIn(const std::filesystem::path& userDataDir);

// profilesIn for callers that ask often: "Local State" is read and parsed
// again only when its stamp (size, times, identity: one stat) changed. A file
// modified less than a second before it was looked at may be written again
// within the same timestamp tick, so such a reading is not trusted next time.
class profileCache {
 public:
  profilesNowResult profiles(const std::filesystem::path& userDataDir);
  // The profiles of platform::chromeUserDataDir.
  profilesNowResult profiles();

 private:
  std::mutex mu_;  // held for a whole call, the reading included
  std::filesystem::path file_;
  platform::fileStamp stamp_;
  bool trusted_ = false;  // kept_ is the reading of file_ at stamp_
  profilesNowResult kept_;
};

}  // namespace tolm::split
