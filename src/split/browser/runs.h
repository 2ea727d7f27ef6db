// browserRuns: the separate browsers now running, keyed by browser ID. Each
// tracked browser is tied to the program (bindChild) so that it dies with it,
// and a waiter thread of its own removes it once its Chrome has ended.
//
// Thread safety: every member may be called from any thread. The lock inside
// is held only to look up or change the map, never while starting or waiting,
// and nothing is called under it; the split manager may hold its own lock
// when calling in.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/stop.h"

namespace tolm::split {

// One running separate browser.
struct browserRun {
  std::function<void()> kill;  // ends the browser's process group; harmless when repeated
  stopSignal done;             // fires once the process has ended and the run is removed
  int pid = 0;                 // the Chrome process that was started
};

class browserRuns {
 public:
  // Every browser started here dies when `life` fires (the program's stop).
  explicit browserRuns(stopSignal life);
  // Kills every browser started here and waits until each waiter has seen its
  // process end.
  ~browserRuns();
  browserRuns(const browserRuns&) = delete;
  browserRuns& operator=(const browserRuns&) = delete;

  // Starts `chrome` with `args` for the browser `id` without waiting for it.
  // When `id` already runs, the new process is left untracked (only reaped):
  // the first run stays the one that stopBrowser ends.
  status launch(const std::string& id, const std::filesystem::path& chrome,
                std::vector<std::string> args);

  bool running(const std::string& id) const;
  // The run of `id`, if it is running.
  std::optional<browserRun> find(const std::string& id) const;
  std::vector<std::string> ids() const;

  // Kills the browser `id`; an unknown ID does nothing. The run removes
  // itself once the process has ended.
  void stop(const std::string& id);
  // Takes every run out of the map and kills them one after another.
  void stopAll();

 private:
  struct shared;
  std::shared_ptr<shared> s_;
};

}  // namespace tolm::split
