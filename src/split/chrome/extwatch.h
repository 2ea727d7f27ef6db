// extWatch: judges, per Chrome profile, whether the profile really runs our
// extension from the expected folder, enabled. It watches Chrome's
// preference files and parses them again only when their names,
// modification times or sizes change.
//
// Thread safety: every member may be called from any thread; one lock is held
// for the whole of check(), records() and owners(), file reads included.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "split/chrome/extfolders.h"
#include "split/chrome/extowners.h"
#include "split/chrome/extrecords.h"
#include "split/chrome/extseen.h"
#include "split/chrome/profiles.h"

namespace tolm::split {

// The verdict for one profile.
struct extCheck {
  // "ok", "off", "dev_off", "missing", "extra", "wrong", "pending" or "unknown"
  std::string State;
  std::vector<std::string> Others;  // other folders of ours that run in the profile

  bool operator==(const extCheck&) const = default;
};

// What extWatch remembers of one profile folder.
struct extCache {
  std::string stamp;  // names and stamps of the two files
  std::vector<extRecord> recs;
  extTime at;    // modification time of the file the records came from
  extTime read;  // when the records were last confirmed current
};

// The stamp of a profile folder: one line "<name> <size> <mtime ns> <ctime
// ns> <inode>\n" per preference file that exists, in reading order.
std::string prefsStamp(const std::filesystem::path& profile);

class extWatch {
 public:
  // The profile folder's records: the cached ones while the stamp is
  // unchanged, else read afresh. When reading fails, the cached entry stays
  // usable for 10 seconds after it was last confirmed.
  std::pair<extCache, bool> records(const std::filesystem::path& profile,
                                    const std::filesystem::path& root, extTime now);

  // The verdict for each of `dirs` (profile folders of `userData`), whose
  // extension should run from expected[dir]. lastHello[dir] is the profile's
  // last hello. A profile whose records say the extension is not running,
  // while it said hello after Chrome last wrote them, is "pending" for 20
  // seconds, then "unknown".
  std::map<std::string, extCheck> check(const std::filesystem::path& userData,
                                        const std::filesystem::path& root,
                                        const std::vector<std::string>& dirs,
                                        const std::map<std::string, std::string>& expected,
                                        const std::map<std::string, extTime>& lastHello,
                                        extTime now);

  // extOwners of `root`, each config.json read again only when it changed.
  std::shared_ptr<const extOwnerMap> owners(const std::filesystem::path& root);

 private:
  // The entry in cache_ (nullptr when there is none) and whether it is usable.
  std::pair<const extCache*, bool> recordsLocked(const std::filesystem::path& profile,
                                                 const std::filesystem::path& root, extTime now);

  std::mutex mu_;                           // guards the maps and owners_
  std::map<std::string, extCache> cache_;   // full profile folder path → its entry
  std::map<std::string, extTime> pending_;  // Dir → when "pending" was first reported
  std::map<std::string, extTime> used_;     // lower-case folder → last seen running
  extOwnerBook owners_;
};

struct extChecksResult {
  std::map<std::string, extCheck> checks;      // Dir → verdict
  std::map<std::string, std::string> folders;  // Dir → its folder
  std::shared_ptr<const extOwnerMap> owners;   // every folder of ours and its config
};

// The verdicts for `profiles` with their expected folders (extFolderFor) and
// the hellos of `seen`.
extChecksResult extChecks(extWatch& watch, const seenBook& seen,
                          const std::filesystem::path& userData, const std::filesystem::path& root,
                          const std::vector<chromeProfile>& profiles, extTime now);

}  // namespace tolm::split
