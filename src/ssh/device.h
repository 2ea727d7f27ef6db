// The SSH client configuration of the panel's devices, "ssh/config" in the
// data folder, which something other than the desktop writes and the desktop
// only reads; and the host list of that file together with the user's own.
//
// Thread safety: plain functions; every call reads the files anew.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ssh/config.h"

namespace tolm::ssh {

// "config" in the folder "ssh" of the data folder.
std::filesystem::path deviceSSHConfigPath();

// The ssh arguments that select the configuration and name the host, to be
// put last on the command line. For a device alias ("tolm-vps-" and digits)
// while the device configuration exists: "-F", its path, "--", the alias, so
// that ssh reads only that file. Otherwise "-o", "StrictHostKeyChecking=accept-new",
// "--", the alias. After "--" an alias can never be read as an option.
std::vector<std::string> sshHostArgs(const std::string& alias);

// The hosts of the device configuration followed by those of the user's
// ~/.ssh/config, duplicates kept.
std::vector<ssh::sshHost> allSSHHosts();

}  // namespace tolm::ssh
