#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/child_linux.h"
#include "platform/platform.h"

namespace tolm::platform {

bool sys::isExecutable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

fs::path sys::findOnPath(std::string_view name) {
  std::string path = getEnv("PATH");
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t to = path.find(':', from);
    if (to == std::string::npos) to = path.size();
    if (to > from) {
      fs::path candidate = fs::path(path.substr(from, to - from)) / name;
      if (isExecutable(candidate)) return candidate;
    }
    from = to + 1;
  }
  return {};
}

result<fs::path> findSSH() {
  if (auto p = sys::findOnPath("ssh"); !p.empty()) return p;
  if (sys::isExecutable("/usr/bin/ssh")) return fs::path("/usr/bin/ssh");
  return error("没有找到 ssh 命令。请安装 OpenSSH 客户端：sudo apt install openssh-client");
}

result<fs::path> findChrome() {
  if (auto v = getEnv("TOLM_CHROME"); !v.empty() && sys::isExecutable(v)) return fs::path(v);
  for (const char* name :
       {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"}) {
    if (auto p = sys::findOnPath(name); !p.empty()) return p;
  }
  if (sys::isExecutable("/opt/google/chrome/chrome")) return fs::path("/opt/google/chrome/chrome");
  return error("没有找到 Google Chrome");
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
