#include <cstdlib>
#include <system_error>

#include "platform/platform.h"

namespace tolm::platform {

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path homeDir() {
  return getEnv("HOME");
}

fs::path dataDir() {
  // An empty variable counts as unset, as the XDG rules say.
  if (auto v = getEnv("LOCALAPPDATA"); !v.empty()) return fs::path(v) / "TolmVPS";
  if (auto v = getEnv("XDG_DATA_HOME"); !v.empty()) return fs::path(v) / "TolmVPS";
  return homeDir() / ".local" / "share" / "TolmVPS";
}

fs::path configHome() {
  if (auto v = getEnv("XDG_CONFIG_HOME"); !v.empty()) return v;
  return homeDir() / ".config";
}

result<fs::path> selfExecutable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return error("找不到程序自己的路径：" + ec.message());
  return p;
}

fs::path chromeUserDataDir() {
  if (auto v = getEnv("TOLM_CHROME_USER_DATA"); !v.empty()) return v;
  fs::path config = homeDir() / ".config";
  std::error_code ec;
  if (!fs::is_directory(config / "google-chrome", ec) &&
      fs::is_directory(config / "chromium", ec)) {
    return config / "chromium";
  }
  return config / "google-chrome";
}

}  // namespace tolm::platform
