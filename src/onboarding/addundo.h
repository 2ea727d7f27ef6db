// What one add changed, and taking it back in a fixed order: the server
// first, then this computer's SSH configuration, known_hosts and key files.
//
// The user's files are restored byte for byte: when a file still holds
// exactly what this run wrote, the bytes read before the change go back in
// place; only a file changed meanwhile by someone else is edited by cutting
// out this run's block or line.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "onboarding/addpaths.h"
#include "onboarding/remote.h"
#include "onboarding/sshconn.h"

namespace tolm::onboarding {

struct addUndo {
  std::vector<std::string> keyFiles;  // the key files this run generated
  bool newConfig = false;             // the configuration did not exist before
  std::string block;                  // the host block this run inserted
  std::string configBefore;           // the configuration as read before the change
  std::string configAfter;            // the configuration as this run wrote it
  std::string backup;                 // the configuration's backup made by this run
  std::string knownLine;              // the known_hosts line this run appended
  bool newKnownHosts = false;         // known_hosts did not exist before
  std::string knownBefore;            // known_hosts before the append
  std::string knownAfter;             // known_hosts after the append
  std::optional<remoteAdd> remote;    // what the authorize step changed on the server
  std::unique_ptr<sshConn> client;    // the login, closed when the run ends
  std::string keyPart;                // type and Base64 of the authorized key

  struct texts {
    std::string local;   // for this computer
    std::string server;  // for the server; empty when nothing was tried there
  };
  // Undoes everything recorded. The server side has 20 seconds of its own.
  texts run(const addPaths& paths);
};

}  // namespace tolm::onboarding
