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

fs::path extRoot() {
  return dataDir() / "chrome-ext";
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

namespace {
std::string envOr(const char* name, const char* fallback) {
  auto v = getEnv(name);
  return v.empty() ? std::string(fallback) : v;
}
}  // namespace

serviceURLs services() {
  return {
      envOr("TOLM_IP4_URL", "https://api.ipify.org"),
      envOr("TOLM_IPANY_URL", "https://api64.ipify.org"),
      envOr("TOLM_IP4_FALLBACK_URL", "https://ipv4.icanhazip.com"),
      envOr("TOLM_GEO_URL", "https://ipinfo.io"),
      envOr("TOLM_FLAGS_URL", "https://flagcdn.com/"),
  };
}

}  // namespace tolm::platform
