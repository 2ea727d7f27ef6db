/*
 * Builds the add-server manager and wires its completion hook to the split side. The hook stores
 * the probe before refreshing the lines, then leaves any panel import to a spawned task.
 */
#include "onboarding/addserver.h"

#include "onboarding/addpaths.h"
#include "onboarding/userr.h"

namespace tolm::onboarding {

std::unique_ptr<addMgr> newSplitAddMgr(splitHooks& split, std::shared_ptr<exitProbe> exits) {
  auto m =
      std::make_unique<addMgr>(addMgr::options{defaultAddPaths(), {}, {}, std::move(exits), {}});
  addMgr* self = m.get();
  // The manager owns this hook, and the split manager outlives the manager.
  m->setAfter([self, &split](const stopSignal& stop, const addedServer& s) {
    split.storeProbe(s.Alias, s.IPs, {s.CC, s.City}, std::chrono::system_clock::now());
    split.refreshLines(stop);
    if (split.hasPanel()) {
      // Read before the task starts, so a later change of the setting does not reach this import.
      const bool record = self->record();
      self->spawn([&split, alias = s.Alias, name = s.Name, record] {
        // The task is not bound to the add's stop, which the hook receives only for its own
        // refresh.
        const stopSignal own = split.managerStop();
        if (split.importSSH(own, alias, name, record)) split.refreshLines(own);
      });
    }
    return std::vector<std::string>{};
  });
  return m;
}

}  // namespace tolm::onboarding
