// Opening Chrome for split routing: a separate browser on its exit's gate, or
// one of the user's own profiles, each only after the checks that keep a
// window from opening on a wrong or direct network; and the extension folder
// in the file manager.
//
// The split manager provides its parts (its records, verifyExit) as values
// and callbacks, so these run without its lock; they block for as long as
// the exit check takes (up to 45 seconds) and belong on a background job.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/stop.h"
#include "split/browser/runs.h"
#include "split/chrome/profiles.h"
#include "split/config/records.h"

namespace tolm::split {

// An exit that is enabled, whose runner is "ok" and whose public IPs, detected
// through its gate just now, are allowed.
struct verifiedExit {
  splitExit exit;
  std::vector<std::string> ips;
};
// The split manager's verifyExit.
using exitVerifier =
    std::function<result<verifiedExit>(stopSignal stop, const std::string& exitID)>;

// Opens the separate browser `browser` (the manager's copy of its record, or
// nullopt when there is none) on its exit's gate, tracked in `runs`. Nothing
// is made or started unless the exit verifies. Answers {"ips": [...]}.
//   Errors: "这个独立环境已经不存在了", findChrome's, verify's, the folder's,
//   the start's; "参数无效" for an ID that cannot name a folder.
result<json> openBrowser(browserRuns& runs, const std::optional<splitBrowser>& browser,
                         const exitVerifier& verify, stopSignal stop);

// Starts Chrome as the user's own program: it is not tied to ours and keeps
// running when we end.
status startUserChrome(const std::filesystem::path& chrome, std::vector<std::string> args);

// What opening a profile needs from the split manager.
struct profileOpener {
  // The exit of the profile's binding, or empty (read under the manager's lock).
  std::function<std::string(const std::string& dir)> boundExit;
  // The profile as Chrome lists it now; an error when Chrome no longer has it.
  std::function<result<chromeProfile>(const std::string& dir)> findProfile;
  // The profile's extension check state, judged now (profilesNow, extChecks).
  std::function<std::string(const chromeProfile& profile)> extState;
  exitVerifier verify;
  // Starts Chrome; startUserChrome when empty.
  std::function<status(const std::filesystem::path& chrome, std::vector<std::string> args)> start;
};

// Opens Chrome on the profile folder `dir` of Chrome's user data folder
// (platform::chromeUserDataDir). Unless `skipChecks` (the extension guide,
// before the extension is installed), the profile must be bound, its
// extension ready and its exit verified; the answer then carries "ips".
//   Errors: "参数无效", "请先给这个用户选择出口", findProfile's, findChrome's,
//   extReady's, verify's, the start's.
result<json> openProfile(const profileOpener& host, stopSignal stop, const std::string& dir,
                         bool skipChecks);

// Opens `path` in the file manager when it is a folder inside `root` (or
// `root` itself); else "文件夹不存在" and nothing is opened.
status openFolderUnder(const std::filesystem::path& root, const std::filesystem::path& path,
                       const std::function<status(const std::filesystem::path&)>& open);
// openFolderUnder the extension root with platform::openPath.
status openFolder(const std::filesystem::path& path);

}  // namespace tolm::split
