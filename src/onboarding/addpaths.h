// The files the add pipeline works on.
#pragma once

#include <string>

namespace tolm::onboarding {

struct addPaths {
  std::string SSHDir;      // the user's SSH folder
  std::string Config;      // SSHDir/config
  std::string KnownHosts;  // SSHDir/known_hosts
  std::string Records;     // servers.json in the data folder
  // The paths are not the ones the system ssh uses by itself, so its calls
  // must name them.
  bool Explicit = false;
};

// The user's own SSH files and the data folder's records file.
addPaths defaultAddPaths();

}  // namespace tolm::onboarding
