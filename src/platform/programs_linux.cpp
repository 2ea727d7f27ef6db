#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/child_linux.h"
#include "platform/platform.h"
#include "platform/recent.h"

namespace tolm::platform {

bool sys::isExecutable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

namespace {

// The folders of PATH, in order; empty entries are skipped.
std::vector<fs::path> pathDirs() {
  std::vector<fs::path> out;
  const std::string path = getEnv("PATH");
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t to = path.find(':', from);
    if (to == std::string::npos) to = path.size();
    if (to > from) out.emplace_back(path.substr(from, to - from));
    from = to + 1;
  }
  return out;
}

constexpr const char* kSystemSSH = "/usr/bin/ssh";
constexpr const char* kOptChrome = "/opt/google/chrome/chrome";

}  // namespace

fs::path sys::findOnPath(std::string_view name) {
  for (const auto& dir : pathDirs()) {
    fs::path candidate = dir / name;
    if (isExecutable(candidate)) return candidate;
  }
  return {};
}

result<fs::path> findSSH() {
  if (auto p = sys::findOnPath("ssh"); !p.empty()) return p;
  if (sys::isExecutable(kSystemSSH)) return fs::path(kSystemSSH);
  return error("没有找到 ssh 命令。请安装 OpenSSH 客户端：sudo apt install openssh-client");
}

result<fs::path> findChrome() {
  if (auto v = getEnv("TOLM_CHROME"); !v.empty() && sys::isExecutable(v)) return fs::path(v);
  for (const char* name :
       {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"}) {
    if (auto p = sys::findOnPath(name); !p.empty()) return p;
  }
  if (sys::isExecutable(kOptChrome)) return fs::path(kOptChrome);
  return error("没有找到 Google Chrome");
}

std::string programsStamp() {
  const std::string chrome = getEnv("TOLM_CHROME");
  std::string out = getEnv("PATH") + "\n" + chrome + "\n";
  const std::int64_t settled = sys::settledBefore();
  bool recent = false;
  std::vector<fs::path> looked;
  auto add = [&](const fs::path& p) {
    if (std::find(looked.begin(), looked.end(), p) != looked.end()) return;
    looked.push_back(p);
    out += p.string();
    if (auto st = statPath(p)) {
      out += " " + std::to_string(st->inode) + " " + std::to_string(st->size) + " " +
             std::to_string(st->mtimeNs) + " " + std::to_string(st->ctimeNs);
      recent = recent || st->mtimeNs > settled;
    }
    out += "\n";
  };
  for (const auto& dir : pathDirs()) add(dir);
  add(fs::path(kSystemSSH).parent_path());
  add(fs::path(kOptChrome).parent_path());
  // The variable names a file, which may be installed or replaced.
  if (!chrome.empty()) add(chrome);
  if (recent) out += sys::recentMark();
  return out;
}

status startDetached(command cmd) {
  return sys::startDetached(std::move(cmd));
}

bool runningAsRoot() {
  return ::geteuid() == 0;
}

status openPath(const fs::path& path) {
  // The file manager is the user's now: it must not die with us.
  return sys::startDetached(hiddenCmd(stopSignal(), "xdg-open", {path.string()}));
}

}  // namespace tolm::platform
