// Shared pieces of the platform tests: a throw-away folder, environment
// changes undone at the end, and bounded waiting for an event.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolm::testenv {

namespace fs = std::filesystem;

class tempDir {
 public:
  tempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tolm-platform-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~tempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets (or with nullopt, unsets) variables; the old values come back at the
// end of the scope.
class scopedEnv {
 public:
  scopedEnv() = default;
  scopedEnv(const scopedEnv&) = delete;
  scopedEnv& operator=(const scopedEnv&) = delete;
  ~scopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A temporary data folder and home for one test, so nothing touches the real ones.
struct isolatedHome {
  tempDir dir;
  scopedEnv env;
  isolatedHome() {
    fs::create_directories(dir.path() / "home");
    fs::create_directories(dir.path() / "appdata");
    env.set("HOME", (dir.path() / "home").string());
    env.set("LOCALAPPDATA", (dir.path() / "appdata").string());
    env.set("XDG_DATA_HOME", std::nullopt);
    // The machine's own keyring never sees a test's secrets.
    env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  }
};

// Polls `done` until it holds or `limit` passes; true when it held.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// True when no live process has this pid (a zombie has ended too).
inline bool processGone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // One line; getline stops instead of throwing when the process ends
  // while the file is read.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  auto close = text.rfind(')');
  if (close == std::string::npos) return true;
  return text.size() > close + 2 && text[close + 2] == 'Z';
}

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writeExecutable(const fs::path& p, const std::string& script) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << script;
  fs::permissions(p, fs::perms(0755));
}

}  // namespace tolm::testenv
