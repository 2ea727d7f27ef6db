// A libssh client session on a connection from dialTCP.
//
// libssh is set up so that it reads nothing of the user's own: no
// ~/.ssh/config, no known_hosts, no agent, no default identities. Its blocking
// calls cannot be woken from another thread, so a guard signal shuts the
// socket down when it fires, and every call then fails at once.
//
// Not thread-safe: one thread uses a connection at a time.
#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/stop.h"
#include "onboarding/tcpdial.h"
#include "ssh/pubkey.h"

namespace tolm::onboarding {

struct sshTarget {
  std::string host;
  int port = 22;
  std::string user;
  std::vector<std::string> algos;  // host-key algorithms; empty: libssh's defaults
};

class sshConn {
 public:
  sshConn(std::unique_ptr<tcpConn> tcp, ssh_session s);
  ~sshConn();
  sshConn(const sshConn&) = delete;
  sshConn& operator=(const sshConn&) = delete;

  ssh_session session() const { return s_; }
  const std::string& remoteAddr() const { return remote_; }

  // Cuts the connection when `stop` fires; replaces the earlier guard.
  void guard(const stopSignal& stop);
  void unguard();
  // The bound of libssh's own blocking waits (at least a millisecond).
  void setTimeout(std::chrono::milliseconds limit);

  // The host key the server showed in the key exchange.
  result<ssh::sshPubKey> serverKey() const;
  // libssh's last error text for this session.
  std::string lastError() const;
  // The descriptor now belongs to libssh.
  void handOver() { handedOver_ = true; }

 private:
  std::unique_ptr<tcpConn> tcp_;
  ssh_session s_;
  std::string remote_;
  stopSignal::callback guard_;
  bool handedOver_ = false;
};

// Runs the key exchange over `tcp` (no authentication). `tcp` is given to the
// connection whatever happens; on failure the error is libssh's text.
result<std::unique_ptr<sshConn>> sshHandshake(std::unique_ptr<tcpConn> tcp, const sshTarget& target,
                                              const stopSignal& guard,
                                              std::chrono::seconds timeout);

}  // namespace tolm::onboarding
