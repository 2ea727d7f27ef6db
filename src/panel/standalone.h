// Standalone mode: the desktop runs its own panel on a loopback port.
//
// startStandalone writes the panel from the payload, makes sure of the
// desktop key, and either finds a panel already answering on one of ten
// ports that proves it holds that key (reused, never stopped by us) or starts
// one and waits until it answers and proves the same. A responder without the
// proof counts as a taken port. Stop ends a panel that we started.
//
// Thread safety: a standalone is a handle; copies share one panel, and Stop
// may be called from any thread, any number of times.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/stop.h"
#include "panel/localpanel.h"

namespace tolm::panel {

struct panelProcess;

class standalone {
 public:
  std::string URL;  // "http://127.0.0.1:<port>/"
  int Port = 0;     // that port
  std::string Key;  // the desktop key the panel accepts

  // Kills a panel that we started (once) and waits until it has ended, at
  // most the panel stop time. Does nothing for a panel found running.
  void Stop() const;

  // False for a panel that was found running.
  bool started() const { return proc_ != nullptr; }
  // The started panel's process id; 0 for one found running.
  int pid() const;
  // Fires when the started panel's process has ended; null for one found running.
  std::optional<stopSignal> done() const;

 private:
  friend result<standalone> spawnPanel(const stopSignal&, const fs::path&, const fs::path&,
                                       const fs::path&, int, const std::string&);
  std::shared_ptr<panelProcess> proc_;
};

// The first port and the nine after it are tried in order.
//   Errors: those of extractPanel and of writing the key; "本机端口 %d–%d 都被占用，无法启动面板";
//   those of spawnPanel.
result<standalone> startStandalone(const stopSignal& stop, int firstPort, const payloadFn& payload);
// With the program's own payload.
result<standalone> startStandalone(const stopSignal& stop, int firstPort);

// Starts the panel `exe` in `workDir` on the port and waits until it answers.
//   Errors: the start error; "context canceled" when `stop` fires;
//   "本机面板 20 秒内没有响应\n<log end>"; "本机面板启动后立即退出（<exit>）\n<log end>".
result<standalone> spawnPanel(const stopSignal& stop, const fs::path& exe, const fs::path& workDir,
                              const fs::path& keyFile, int port, const std::string& key);

}  // namespace tolm::panel
