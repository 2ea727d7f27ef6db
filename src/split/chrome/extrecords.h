// Chrome's records of our extension in one profile, read from the profile's
// preference files, and the verdict on them.
//
// Chrome keeps the records of extensions under "extensions" → "settings" of
// either "Secure Preferences" or "Preferences", depending on the build and
// the platform (Debian's Chromium keeps unpacked ones in "Preferences"), in
// one of two forms: an integer "state" and an integer "disable_reasons" bit
// set, or no "state" and a list of reasons. Both files and both forms are
// read.
//
// Thread safety: plain functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "split/chrome/files.h"

namespace tolm::split {

using extClock = std::chrono::system_clock;
using extTime = extClock::time_point;

// One extension of ours as Chrome records it in one profile.
struct extRecord {
  std::string Folder;   // its folder directly under the extension root
  bool On = false;      // Chrome runs it
  bool DevOff = false;  // Chrome disabled it because developer mode is off

  bool operator==(const extRecord&) const = default;
};

// Chrome's reason "developer mode is off" (bit 24).
inline constexpr std::uint64_t kDisableUnsupportedDeveloperExtension = std::uint64_t{1} << 24;

// The preference files of a profile folder, in the order they are read.
inline constexpr std::string_view kSecurePreferences = "Secure Preferences";
inline constexpr std::string_view kPreferences = "Preferences";

struct parsedRecords {
  std::vector<extRecord> recs;  // sorted by Folder
  bool hadSettings = false;     // the file had an "extensions" → "settings" object
};

// The records under `root` in the text of one preference file.
//   Error: "读不懂 Chrome 的扩展记录".
result<parsedRecords> parseExtRecords(std::string_view bytes, const std::filesystem::path& root);

struct readRecords {
  std::vector<extRecord> recs;
  extTime at;  // modification time of the file they came from
};

// The records of the first of the profile's two preference files that has
// extension settings. Missing files are skipped.
//   Errors: a file error; parseExtRecords' error; "没有找到 Chrome 的扩展记录".
result<readRecords> readExtRecords(const std::filesystem::path& profile,
                                   const std::filesystem::path& root);

// The bit set of a "disable_reasons" value: absent, null or empty → 0; an
// integer → itself; a list of integers → all of them OR-ed.
//   Error: "读不懂 Chrome 的扩展记录" for anything else.
result<std::uint64_t> disableReasons(const chromeJson* raw);

// The name of the folder directly under `root` that the absolute `path` lies
// in, or empty. `root` counts as written and with its symbolic links
// resolved; letter case is ignored.
std::string folderUnder(const std::filesystem::path& root, const std::filesystem::path& path);

struct extJudgement {
  std::string state;                // "ok", "off", "dev_off", "missing", "extra" or "wrong"
  std::vector<std::string> others;  // other folders of ours that run
};

// The verdict for a profile whose extension should run from `expected`.
extJudgement judgeExt(std::string_view expected, const std::vector<extRecord>& recs);

}  // namespace tolm::split
