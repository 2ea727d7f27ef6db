/*
 * Claims the instance lock for a data folder and parks it in a process-wide holder guarded by
 * heldMu, where onShowRequest later finds it.
 */
#include "shell/tray/instance.h"

#include <memory>
#include <mutex>

#include "platform/instance.h"

namespace tolm::shell {
namespace {

// The lock of this process; it must outlive everything else.
std::unique_ptr<platform::singleInstance>& held() {
  // Allocated with new and never deleted, so no static destructor releases the lock during exit.
  static auto* lock = new std::unique_ptr<platform::singleInstance>();
  return *lock;
}
std::mutex heldMu;

}  // namespace

bool alreadyRunning(const envLookup& env, const std::filesystem::path& dataDir) {
  if (!env("TOLM_ALLOW_MULTI").empty()) return false;
  auto claimed = platform::singleInstance::claim(dataDir);
  if (!claimed) return false;
  if ((*claimed)->other()) return true;
  std::lock_guard<std::mutex> g(heldMu);
  held() = std::move(*claimed);
  return false;
}

void onShowRequest(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(heldMu);
  if (held()) held()->onShow(std::move(fn));
}

}  // namespace tolm::shell
