// exitRun: keeps one exit alive. It holds the exit's gate on the exit's port
// for its whole life, runs the system ssh as a dynamic forward to the exit's
// server, learns the public IP that sites see through it (and through the
// landing, if any), compares it with the exit's expected entries, and only
// then lets the gate pass. It re-checks the IP every ten minutes, tests the
// landing every minute, cuts the gate at the first sign of trouble and
// reconnects with a back-off.
//
// Thread safety: status(), rename() and observe() may be called from any
// thread at any time. restart() and close() are serialized with each other;
// they block until the previous run task has ended, so they must be called
// from a thread that the io_context does not need to finish that task (the
// owner's own tasks), never while holding the owner's lock.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/stop.h"
#include "split/config/records.h"
#include "split/exit/owner.h"
#include "split/net/exitstatus.h"
#include "split/net/gate.h"
#include "split/net/hop.h"

namespace tolm::split {

struct dynamicForward;

class exitRun {
 public:
  // Called with the status after every state the run task records, from the
  // run task, without a lock of the runner held.
  using observer = std::function<void(const exitStatus&)>;

  // A stopped runner for the exit `id`; nothing runs before restart(). Run
  // tasks work on `ex`, the gate on the gates' own loop.
  exitRun(exitOwner& m, std::string id, boost::asio::any_io_executor ex);
  // close().
  ~exitRun();
  exitRun(const exitRun&) = delete;
  exitRun& operator=(const exitRun&) = delete;

  // Ends the current run task, reads the exit afresh from the owner's live
  // configuration and starts a new run task. When the exit is gone the runner
  // stays stopped, and its gate, if any, stays open and refusing.
  void restart();
  // Ends the run task and closes the gate, which frees the port.
  void close();

  // The exit's status: the recorded state with the exit's fields as of the
  // last restart(). IPs only while the state is "ok".
  exitStatus status() const;
  // The exit was renamed; the status shows the new name from now on.
  void rename(std::string name);
  // Sets the observer (empty for none).
  void observe(observer fn);

  const std::string& id() const { return id_; }

 private:
  void stop();
  void set(std::string state, std::string msg,
           std::optional<std::vector<std::string>> ips = std::nullopt);
  bool openGate(int port);
  std::shared_ptr<exitGate> gate() const;

  boost::asio::awaitable<void> run(stopSignal ctx, std::shared_ptr<const landingHop> landing,
                                   std::optional<error> landingErr, stopSignal done, splitExit ex);
  boost::asio::awaitable<error> once(stopSignal ctx, std::shared_ptr<const landingHop> landing,
                                     splitExit ex);
  boost::asio::awaitable<error> verifyAndWatch(stopSignal ctx, const dynamicForward& fwd,
                                               std::shared_ptr<const landingHop> landing,
                                               const splitExit& ex, exitGate& gate);

  exitOwner& m_;
  const std::string id_;
  const boost::asio::any_io_executor exec_;

  std::mutex opMu_;  // serializes restart() and close()

  mutable std::mutex mu_;  // guards everything below
  splitExit ex_;           // as of the last restart()
  std::string ldName_;     // the landing's name then; empty without one
  std::shared_ptr<exitGate> gate_;
  exitStatus st_;                     // only State, Msg, IPs, Since and Checked are kept
  std::optional<stopSignal> cancel_;  // ends the current run task
  std::optional<stopSignal> done_;    // fired by the run task when it has ended
  observer observer_;
};

}  // namespace tolm::split
