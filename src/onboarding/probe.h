// The first contact with a server being added: checking what the user typed,
// taking the server's host key without logging in, and the user-facing texts
// of connection errors.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/stop.h"
#include "ssh/pubkey.h"

namespace tolm::onboarding {

// What the add-server dialog submits for a probe.
struct srvProbeIn {
  std::string Host;  // "host"
  int Port = 0;      // "port"
  std::string User;  // "user"
  std::string Name;  // "name", the display name

  // Normalizes the record in place, then checks it; the first failure is a
  // userErr.
  status validate();
};

// A probed server waiting for the user's decision.
struct pendingSrv {
  srvProbeIn in;                   // normalized
  ssh::sshPubKey key;                   // the host key the user is asked to confirm
  std::vector<std::string> algos;  // host-key algorithms for the login; empty: defaults
  bool known = false;              // known_hosts already records this key for the host
  std::string existing;            // a configured alias for this host, port and user
  std::chrono::system_clock::time_point at;
};

// Trimmed, without Latin-1 control characters, at most 24 code points.
std::string srvName(std::string_view text);
// "ED25519", "ECDSA", "RSA", or the name in upper case.
std::string keyTypeName(std::string_view algorithm);
// A network or handshake error as a userErr naming host:port; a userErr (or an
// error wrapping one) comes back unchanged.
error connErr(const error& e, const srvProbeIn& in);

struct hostKeySeen {
  ssh::sshPubKey key;
  std::string remoteAddr;  // "ip:port" the connection reached
};

// Connects (12 s limit), runs the key exchange only (20 s overall) with the
// given host-key algorithms, and returns the server's host key. No
// authentication is attempted, so nothing secret is ever sent. Errors come
// through connErr.
result<hostKeySeen> fetchHostKey(const stopSignal& stop, const srvProbeIn& in,
                                 const std::vector<std::string>& algos);

}  // namespace tolm::onboarding
