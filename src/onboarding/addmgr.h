// addMgr: the add-server manager. It keeps the probed servers that wait for
// the user's confirmation (one-time tokens, 15 minutes each) and runs the
// system ssh for the checks made through the user's configuration.
//
// Thread safety: probe may run on several threads at once and beside an add;
// the pending map is guarded by mu_, held only briefly and never across
// network work.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/stop.h"
#include "onboarding/addpaths.h"
#include "onboarding/probe.h"

namespace tolm::onboarding {

class addMgr {
 public:
  using clock = std::chrono::system_clock;
  // How long a probed server waits for its add.
  static constexpr std::chrono::minutes kPendingLife{15};

  struct options {
    addPaths paths;
    // Finds the system ssh; platform::findSSH by default.
    std::function<result<std::string>()> sshPath;
    // The time; the system clock by default.
    std::function<clock::time_point()> now;
  };
  explicit addMgr(options o);

  const addPaths& paths() const { return paths_; }

  // Checks the input, takes the host key without logging in, compares it with
  // known_hosts, and keeps the server under a new token. The answer has
  // token, fingerprint, key_type, known, existing, host, port and user.
  // Errors are userErrs; a recorded key that differs stops the probe.
  result<json> probe(const stopSignal& stop, std::string host, int port, std::string user,
                     std::string name);

  // The pending server of `token` when it is younger than kPendingLife.
  std::optional<pendingSrv> pending(const std::string& token) const;
  // Forgets `token`.
  void dropPending(const std::string& token);

  // Arguments for the system ssh: batch mode, a 12 s connect limit, strict
  // host-key checking without updates, the explicit paths when set, then
  // `extra`.
  std::vector<std::string> sshOpts(const std::vector<std::string>& extra) const;

  // Proves that the system ssh logs in to `alias` with a key through the
  // configuration (30 s limit). Errors are userErrs.
  status keyLogin(const stopSignal& stop, const std::string& alias) const;

 private:
  addPaths paths_;
  std::function<result<std::string>()> sshPath_;
  std::function<clock::time_point()> now_;

  mutable std::mutex mu_;
  std::map<std::string, pendingSrv> pending_;  // token -> server
};

}  // namespace tolm::onboarding
