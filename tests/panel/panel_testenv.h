// Shared pieces of the panel connection tests: a throw-away data folder and
// home, and the real stand-in panel started the way the desktop starts it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/ports.h"
#include "fixtures/process.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "platform/platform.h"

namespace tolm::testing {

// The stand-in panel of this build.
inline std::filesystem::path standinPath() {
  return TOLMVPS_PATH;
}

// A data folder ($LOCALAPPDATA/TolmVPS) and a home of the test's own.
class panelEnv {
 public:
  panelEnv()
      : local_("LOCALAPPDATA", dir_.path().string()), home_("HOME", (dir_ / "home").string()) {
    std::filesystem::create_directories(dir_ / "home" / ".ssh");
  }
  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path dataDir() const { return dir_ / "TolmVPS"; }

 private:
  TempDir dir_{"tolm-panel-"};
  ScopedEnv local_;
  ScopedEnv home_;
};

inline std::string randomKey() {
  return tolm::platform::randomHex(32);
}

// The stand-in with the desktop's command line, in `dir`.
inline Child startStandin(const std::filesystem::path& dir, std::uint16_t port,
                          const std::string& key, std::vector<std::string> extra = {},
                          std::vector<std::string> env = {}) {
  writeFile(dir / "desktop-key", key + "\n");
  std::vector<std::string> argv = {standinPath().string(),
                                   "server",
                                   "-addr",
                                   "127.0.0.1:" + std::to_string(port),
                                   "-db",
                                   (dir / "tolm.db").string(),
                                   "-ssh-monitor",
                                   "-tunnels",
                                   "-desktop-key-file",
                                   (dir / "desktop-key").string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return Child(argv, {.log = dir / "panel.log", .env = std::move(env)});
}

// True when no process has this id any more (the panel was reaped).
inline bool processGone(int pid) {
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace tolm::testing
