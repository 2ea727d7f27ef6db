/*
 * Fills in the default paths and leaves Explicit false, since these are the files the system ssh
 * finds by itself.
 */
#include "onboarding/addpaths.h"

#include "platform/platform.h"
#include "ssh/config.h"
#include "ssh/path.h"

namespace tolm::onboarding {

addPaths defaultAddPaths() {
  addPaths p;
  p.SSHDir = ssh::sshDir();
  p.Config = ssh::joinPath(p.SSHDir, "config");
  p.KnownHosts = ssh::joinPath(p.SSHDir, "known_hosts");
  p.Records = (platform::dataDir() / "servers.json").string();
  return p;
}

}  // namespace tolm::onboarding
