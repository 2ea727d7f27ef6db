// The add-server manager as the split routing holds it: its completion hook
// hands a new server to the split lines and to the panel.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/stop.h"
#include "onboarding/addmgr.h"
#include "onboarding/exitprobe.h"

namespace tolm::onboarding {

// What the hook needs of the split manager, as an interface so that
// onboarding does not depend on split. The split manager implements it and
// outlives the add-server manager it holds.
//
// Thread safety: called from the add's thread and from the import's task.
class splitHooks {
 public:
  virtual ~splitHooks() = default;
  // Files a probe result for (alias, no landing), so that choosing the new
  // server as an exit needs no second check.
  virtual void storeProbe(const std::string& alias, const std::vector<std::string>& ips,
                          const exitPlace& at, std::chrono::system_clock::time_point when) = 0;
  // Rebuilds the lines.
  virtual void refreshLines(const stopSignal& stop) = 0;
  // True when a panel source is set.
  virtual bool hasPanel() const = 0;
  // The panel source's importSSH.
  virtual status importSSH(const stopSignal& stop, const std::string& alias,
                           const std::string& name, bool record) = 0;
  // The split manager's own stop signal (fires at its shutdown).
  virtual stopSignal managerStop() const = 0;
};

// The manager with the default paths, the system ssh, `exits` for the
// forwarding test, and the hook that hands a new server on: probe stored,
// lines refreshed, and the panel's import started on a task of its own and
// not waited for.
std::unique_ptr<addMgr> newSplitAddMgr(splitHooks& split, std::shared_ptr<exitProbe> exits);

}  // namespace tolm::onboarding
