/*
 * Builds Chrome's command lines as plain string lists and prepares a separate browser's folder on
 * disk. A browser ID becomes a path under browsersRoot, and that same path feeds both
 * prepareBrowserFolder and chromeBrowserArgs. browserFolder joins the ID without checking it, so
 * isBrowserID has to pass first.
 */
#include "split/browser/launch.h"

#include <system_error>

#include "base/text.h"
#include "platform/platform.h"

namespace tolm::split {

namespace fs = std::filesystem;

fs::path browsersRoot() {
  return platform::dataDir() / "browsers";
}

fs::path browserFolder(std::string_view id) {
  return browsersRoot() / std::string(id);
}

std::vector<std::string> chromeBrowserArgs(const fs::path& userData, int port) {
  return {
      "--user-data-dir=" + platform::utf8(userData),
      "--no-first-run",
      "--no-default-browser-check",
      "--proxy-server=socks5://127.0.0.1:" + std::to_string(port),
      // Names are resolved only by the exit, through the proxy.
      "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
      "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
      "--webrtc-ip-handling-policy=disable_non_proxied_udp",
      "--disable-quic",
  };
}

std::vector<std::string> chromeProfileArgs(const fs::path& userData, std::string_view dir) {
  return {"--user-data-dir=" + platform::utf8(userData), "--profile-directory=" + std::string(dir)};
}

std::vector<std::string> chromeHostArgs() {
  std::vector<std::string> args;
  if (platform::runningAsRoot()) args.emplace_back("--no-sandbox");
  const std::string extra = platform::getEnv("TOLM_CHROME_EXTRA_ARGS");
  // Words are cut at single blanks, and empty ones are dropped by the to > from test: "a  b" gives
  // "a" and "b". Quotes have no meaning here, so a switch cannot contain a blank.
  std::size_t from = 0;
  while (from < extra.size()) {
    std::size_t to = extra.find(' ', from);
    if (to == std::string::npos) to = extra.size();
    if (to > from) args.push_back(extra.substr(from, to - from));
    from = to + 1;
  }
  return args;
}

namespace {

// Makes `dir` and any missing parents up to it with mode 0700.
status makePrivateDirs(const fs::path& dir) {
  std::error_code ec;
  // A folder that already exists ends the recursion and keeps its mode; 0700 is set only on those
  // made here.
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto st = makePrivateDirs(dir.parent_path()); !st) return st;
  }
  // create_directory also returns false, without an error, when the folder has appeared since the
  // test above; only a set ec is a failure.
  if (!fs::create_directory(dir, ec) && ec) {
    return error("创建文件夹 " + platform::utf8(dir) + " 失败：" + ec.message());
  }
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return error("设置文件夹 " + platform::utf8(dir) + " 的权限失败：" + ec.message());
  return {};
}

}  // namespace

status prepareBrowserFolder(const fs::path& userData) {
  const fs::path profile = userData / "Default";
  if (auto st = makePrivateDirs(profile); !st) return st;
  // Never replaces a file: once Chrome has rewritten its preferences they are
  // Chrome's.
  (void)platform::writePrivateFile(profile / "Preferences", kFirstRunPrefs);
  return {};
}

bool isBrowserID(std::string_view id) {
  // Hex digits leave no room for a separator or a dot, so the folder stays directly below
  // browsersRoot: "0a1b2c3d" passes, "../../etc" does not.
  return id.size() >= 8 && id.size() <= 32 && isLowerHex(id, id.size());
}

}  // namespace tolm::split
