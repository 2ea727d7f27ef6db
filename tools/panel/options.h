// The stand-in panel's command line:
//   tolmvps server -addr IP:PORT -db FILE [-ssh-monitor] [-tunnels]
//           -desktop-key-file FILE [-admin-pass PASSWORD] [-self]
// The desktop gives the flags in this order; any order is accepted.
// A panel on a server (its key file is ~/.tolm-desktop-key, or -self) also
// watches the host it runs on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tolmvps {

struct options {
  std::string host;  // a literal IP address
  std::uint16_t port = 0;
  std::filesystem::path db;
  bool sshMonitor = false;
  bool tunnels = false;
  std::filesystem::path desktopKeyFile;
  std::optional<std::string> adminPass;
  bool selfWatch = false;
};

// Overwrites the value of -admin-pass in the process's own argument vector,
// so that other local users no longer see it in /proc/PID/cmdline.
void scrubSecrets(int argc, char** argv);

// `args` without the program's own name.
tolm::result<options> parseOptions(const std::vector<std::string>& args);

}  // namespace tolmvps
