#include "onboarding/addpaths.h"

#include "onboarding/sshconf.h"
#include "onboarding/sshpath.h"
#include "platform/platform.h"

namespace tolm::onboarding {

addPaths defaultAddPaths() {
  addPaths p;
  p.SSHDir = sshDir();
  p.Config = joinPath(p.SSHDir, "config");
  p.KnownHosts = joinPath(p.SSHDir, "known_hosts");
  p.Records = (platform::dataDir() / "servers.json").string();
  return p;
}

}  // namespace tolm::onboarding
