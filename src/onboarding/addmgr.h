// addMgr: the add-server manager. It keeps the probed servers that wait for
// the user's confirmation (one-time tokens, 15 minutes each), runs one add at
// a time with its published steps and its exact undo, and runs the system ssh
// for the checks made through the user's configuration.
//
// Thread safety: probe may run on several threads at once and beside an add;
// progress, waitIdle and the setters may be called from any thread. The
// pending map, the busy flag, the record choice and the steps are guarded by
// mu_, held only briefly and never across network or process work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/stop.h"
#include "onboarding/addpaths.h"
#include "onboarding/addsteps.h"
#include "onboarding/addundo.h"
#include "onboarding/exitprobe.h"
#include "onboarding/probe.h"
#include "onboarding/servers.h"

namespace tolm::onboarding {

class addMgr {
 public:
  using clock = std::chrono::system_clock;
  // How long a probed server waits for its add.
  static constexpr std::chrono::minutes kPendingLife{15};

  // The limit of one whole add.
  static constexpr std::chrono::seconds kAddLimit{240};

  // Called after a successful add with its stop signal and the new record;
  // returns notes for the user (may be none).
  using afterHook = std::function<std::vector<std::string>(const stopSignal&, const addedServer&)>;

  struct options {
    addPaths paths;
    // Finds the system ssh; platform::findSSH by default.
    std::function<result<std::string>()> sshPath;
    // The time; the system clock by default.
    std::function<clock::time_point()> now;
    // The exit detection of the forwarding test; required for an add to succeed.
    std::shared_ptr<exitProbe> exits;
    afterHook after;
  };
  explicit addMgr(options o);
  // Waits for the tasks started with spawn().
  ~addMgr();
  addMgr(const addMgr&) = delete;
  addMgr& operator=(const addMgr&) = delete;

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

  // Runs the whole add of the probed server `token` and returns when it is
  // over, undo included. At most one add runs at a time: a second call gets
  // "上一台还在接入中，请稍等" at once. The token is used up by the add.
  // The credentials serve its one login and are never kept.
  addOutcome add(const stopSignal& stop, const std::string& token, const std::string& name,
                 bool confirmed, std::string_view password, std::string_view keyText,
                 std::string_view passphrase);

  // The steps of the running or the last add.
  std::vector<addStep> progress() const;
  // Sets state and note of the step `key`; "run" makes it the current step.
  void setStep(std::string_view key, std::string_view state, std::string note = {});
  // True once no add runs, false when `limit` passed first.
  bool waitIdle(std::chrono::milliseconds limit) const;
  bool busy() const;

  // The choice "关机期间也记录" for the next add; ignored while one runs.
  void setRecordIfIdle(bool record);
  bool record() const;

  // The dialog's two actions, "server-probe" and "server-add", with the
  // action's JSON text; the answer is {"result": ...}.
  json asyncServer(const stopSignal& stop, std::string_view action, std::string_view argument);

  // What the system ssh makes of `alias` (ssh -G, 15 s limit): keyword ->
  // values.
  result<std::map<std::string, std::vector<std::string>>> sshG(const stopSignal& stop,
                                                               const std::string& alias) const;
  // Whether the system ssh really uses what was written for `alias`: host,
  // port, user, no proxy and the key at `keyPath`. Errors are userErrs.
  status checkConfig(const stopSignal& stop, const std::string& alias, const pendingSrv& srv,
                     const std::string& keyPath) const;

  struct forwardSeen {
    std::vector<std::string> ips;
    exitPlace at;
  };
  // Starts ssh -D for `alias` on a free loopback port and detects the public
  // IPs through it; ssh is gone again when this returns. Errors are userErrs,
  // apart from those of finding ssh and a port.
  result<forwardSeen> testForward(const stopSignal& stop, const std::string& alias) const;

  // Replaces the hook; call it before the first add.
  void setAfter(afterHook after) { after_ = std::move(after); }

  // Runs `fn` on a thread of its own; the destructor waits for it.
  void spawn(std::function<void()> fn);

 private:
  addOutcome run(const stopSignal& stop, const pendingSrv& srv, std::string_view password,
                 std::string_view keyText, std::string_view passphrase);
  addOutcome finish(const stopSignal& stop, const pendingSrv& srv, const std::string& alias,
                    const std::string& keyPath, addUndo& undo, addOutcome out);
  // Marks the current step failed, fills error and hint, and undoes.
  addOutcome failed(const error& e, addUndo& undo, addOutcome out, bool plain = false);
  // The config step's writing of a new block; fills `undo` as it goes.
  status writeBlock(const stopSignal& stop, const pendingSrv& srv, const std::string& alias,
                    const std::string& keyPath, addUndo& undo);
  std::string currentStep() const;

  addPaths paths_;
  std::function<result<std::string>()> sshPath_;
  std::function<clock::time_point()> now_;
  std::shared_ptr<exitProbe> exits_;
  afterHook after_;

  mutable std::mutex mu_;
  mutable std::condition_variable idle_;
  std::map<std::string, pendingSrv> pending_;  // token -> server
  bool busy_ = false;
  bool record_ = false;
  std::vector<addStep> steps_;
  std::string current_;  // the step last set to "run"

  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;
};

}  // namespace tolm::onboarding
