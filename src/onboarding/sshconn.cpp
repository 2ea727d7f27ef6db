#include "onboarding/sshconn.h"

#include <algorithm>

#include "base/base64.h"
#include "base/text.h"

namespace tolm::onboarding {

sshConn::sshConn(std::unique_ptr<tcpConn> tcp, ssh_session s)
    : tcp_(std::move(tcp)), s_(s), remote_(tcp_->remoteAddr()) {}

sshConn::~sshConn() {
  unguard();
  // libssh leaves a descriptor it was given open, except when it closed it
  // itself on a socket error; then its own copy reads as invalid.
  if (handedOver_ && ssh_get_fd(s_) == SSH_INVALID_SOCKET) tcp_->release();
  ssh_disconnect(s_);
  ssh_free(s_);
}

void sshConn::guard(const stopSignal& stop) {
  unguard();
  tcpConn* tcp = tcp_.get();
  guard_ = stop.onStop([tcp] { tcp->shutdown(); });
}

void sshConn::unguard() {
  guard_ = {};
}

void sshConn::setTimeout(std::chrono::milliseconds limit) {
  // libssh adds the two and reads zero as "its default of 10 s".
  const long ms = std::max<long>(static_cast<long>(limit.count()), 1);
  const long secs = ms / 1000;
  const long usecs = (ms % 1000) * 1000;
  ssh_options_set(s_, SSH_OPTIONS_TIMEOUT, &secs);
  ssh_options_set(s_, SSH_OPTIONS_TIMEOUT_USEC, &usecs);
}

result<ssh::sshPubKey> sshConn::serverKey() const {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s_, &key) != SSH_OK || key == nullptr) {
    return error("no host key");
  }
  char* b64 = nullptr;
  const int rc = ssh_pki_export_pubkey_base64(key, &b64);
  ssh_key_free(key);
  if (rc != SSH_OK || b64 == nullptr) return error("cannot encode the host key");
  const std::optional<std::string> decoded = base64Decode(b64);
  ssh_string_free_char(b64);
  if (!decoded) return error("cannot encode the host key");
  const std::string& bytes = *decoded;
  return ssh::pubKeyFromBlob(bytes);
}

std::string sshConn::lastError() const {
  return ssh_get_error(s_);
}

result<std::unique_ptr<sshConn>> sshHandshake(std::unique_ptr<tcpConn> tcp, const sshTarget& target,
                                              const stopSignal& guard,
                                              std::chrono::seconds timeout) {
  ssh_session s = ssh_new();
  if (s == nullptr) return error("ssh: cannot make a session");
  const socket_t fd = tcp->fd();
  auto conn = std::make_unique<sshConn>(std::move(tcp), s);
  conn->guard(guard);

  // Nothing of the user's own SSH files: no config, no known_hosts.
  const int no = 0;
  const unsigned int port = static_cast<unsigned int>(target.port);
  bool ok = ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_HOST, target.host.c_str()) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_PORT, &port) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_USER, target.user.c_str()) == SSH_OK;
  if (ok && !target.algos.empty()) {
    const std::string list = joinStrings(target.algos, ",");
    ok = ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, list.c_str()) == SSH_OK;
  }
  if (!ok) return error("ssh: " + conn->lastError());
  conn->setTimeout(timeout);
  // From here on libssh owns the descriptor and closes it in ssh_free.
  if (ssh_options_set(s, SSH_OPTIONS_FD, &fd) != SSH_OK) return error("ssh: " + conn->lastError());
  conn->handOver();
  if (ssh_connect(s) != SSH_OK) return error("ssh: handshake failed: " + conn->lastError());
  return conn;
}

}  // namespace tolm::onboarding
