// The server-side check that the SSH server lets a login open TCP channels,
// made over the add's own login before anything is changed.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "onboarding/sshconn.h"

namespace tolm::onboarding {

struct hostPort {
  std::string host;  // without brackets
  int port = 0;
  bool operator==(const hostPort&) const = default;
};

// Host and port of a URL: its port, else 80 for http and 443 otherwise. Text
// that is no URL gives itself with port 443.
hostPort urlTarget(std::string_view url);
// The forwarding test's target: that of the first what-is-my-IP endpoint.
hostPort probeTarget();

// The userErr of a server that forbids TCP forwarding.
error forwardingRefused();
// True when an error text says the server refused a forward. libssh names
// only the reason code of a refused channel: code 1 is "administratively
// prohibited".
bool saysProhibited(std::string_view text);

// Asks the server to open a TCP channel to probeTarget (15 s at most) and
// closes it again. Only a refusal for policy fails; any other outcome passes.
status precheckForward(sshConn& conn);

}  // namespace tolm::onboarding
