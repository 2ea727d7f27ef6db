/*
 * Runs the checks for opening a Chrome window in a fixed order and starts Chrome only once they
 * have passed. openBrowser hands its process to browserRuns, which tracks it, while openProfile
 * starts one that nothing here follows afterwards. Both answer with a JSON object that carries the
 * exit's IPs when an exit was verified. Folder opening is separate and rests on a comparison of
 * normalized paths.
 */
#include "split/browser/open.h"

#include <system_error>
#include <utility>

#include "platform/platform.h"
#include "split/browser/launch.h"
#include "split/chrome/extstate.h"
#include "split/net/statusreq.h"

namespace tolm::split {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> withHostArgs(std::vector<std::string> args) {
  for (auto& a : chromeHostArgs()) args.push_back(std::move(a));
  return args;
}

json ipsAnswer(const std::vector<std::string>& ips) {
  json out = json::object();
  out["ips"] = ips;
  return out;
}

// The cleaned absolute path with one trailing separator, for prefix tests.
std::string folderKey(const fs::path& p) {
  // The trailing separator makes a prefix match end at a whole name: root "/a/ext" becomes
  // "/a/ext/", which "/a/ext2/" does not start with. Normalizing works on the text alone and does
  // not follow symbolic links.
  std::string s = platform::utf8(p.lexically_normal());
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}

}  // namespace

result<json> openBrowser(browserRuns& runs, const std::optional<splitBrowser>& browser,
                         const exitVerifier& verify, stopSignal stop) {
  if (!browser) return error("这个独立环境已经不存在了");
  if (!isBrowserID(browser->ID)) return error("参数无效");
  auto chrome = platform::findChrome();
  if (!chrome) return chrome.err();
  // The quick local checks come before this one, which can block for long; the folder is made only
  // after it succeeds.
  auto exit = verify(stop, browser->Exit);
  if (!exit) return exit.err();

  const fs::path folder = browserFolder(browser->ID);
  if (auto st = prepareBrowserFolder(folder); !st) return st.err();
  if (auto st = runs.launch(browser->ID, *chrome,
                            withHostArgs(chromeBrowserArgs(folder, exit->exit.Port)));
      !st) {
    return st.err();
  }
  return ipsAnswer(exit->ips);
}

status startUserChrome(const fs::path& chrome, std::vector<std::string> args) {
  // The command gets a new stopSignal instead of the caller's, so firing the program's stop does
  // not end this Chrome.
  return platform::startDetached(platform::hiddenCmd(stopSignal(), chrome, std::move(args)));
}

result<json> openProfile(const profileOpener& host, stopSignal stop, const std::string& dir,
                         bool skipChecks) {
  if (!isProfileFolderName(dir)) return error("参数无效");
  const std::string exitID = host.boundExit(dir);
  // With skipChecks an unbound profile goes on, and the answer stays an empty object.
  if (exitID.empty() && !skipChecks) return error("请先给这个用户选择出口");
  auto profile = host.findProfile(dir);
  if (!profile) return profile.err();
  auto chrome = platform::findChrome();
  if (!chrome) return chrome.err();

  json answer = json::object();
  if (!skipChecks) {
    const std::string name = profile->Name.empty() ? dir : profile->Name;
    if (auto st = extReady(name, host.extState(*profile)); !st) return st.err();
    auto exit = host.verify(stop, exitID);
    if (!exit) return exit.err();
    answer = ipsAnswer(exit->ips);
  }

  auto args = withHostArgs(chromeProfileArgs(platform::chromeUserDataDir(), dir));
  // Calling an empty std::function would throw, so start is tested first. Only one branch runs, so
  // args is moved from once.
  status started =
      host.start ? host.start(*chrome, std::move(args)) : startUserChrome(*chrome, std::move(args));
  if (!started) return started.err();
  return answer;
}

status openFolderUnder(const fs::path& root, const fs::path& path,
                       const std::function<status(const fs::path&)>& open) {
  const std::string want = folderKey(path);
  const std::string under = folderKey(root);
  std::error_code ec;
  // ".." is resolved before the comparison, so "/a/ext/../b" is tested as "/a/b/" and fails
  // against "/a/ext/".
  if (!root.is_absolute() || !path.is_absolute() || want.compare(0, under.size(), under) != 0 ||
      !fs::is_directory(want, ec)) {
    return error("文件夹不存在");
  }
  return open(path.lexically_normal());
}

status openFolder(const fs::path& path) {
  return openFolderUnder(platform::extRoot(), path, platform::openPath);
}

}  // namespace tolm::split
