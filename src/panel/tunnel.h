// Server mode: the panel runs on one of the user's servers, on that server's
// loopback interface, and the desktop reaches it through a local forward of
// the system ssh (ssh -L). A supervising task keeps the forward up: it runs
// ssh again 3 seconds after every end, for as long as the tunnel lives.
//
// Thread safety: a tunnel is a handle; copies share one forward, and Stop may
// be called from any thread, any number of times.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/stop.h"

namespace tolm::panel {

struct tunnelTask;

class tunnel {
 public:
  int Port = 0;  // the local port on 127.0.0.1 that leads to the panel

  // Ends the supervising task and its ssh, and waits until the task has ended,
  // at most the tunnel stop time. Does nothing for a forward found answering.
  void Stop() const;

  // False for a forward that was found answering already (nothing of ours runs).
  bool started() const { return task_ != nullptr; }
  // Fires when the supervising task has ended; nullopt for a found forward.
  std::optional<stopSignal> done() const;

 private:
  friend result<tunnel> startTunnel(const stopSignal&, const std::string&, int, int,
                                    const std::string&);
  std::shared_ptr<tunnelTask> task_;
};

// Finds a forward already answering on one of the ten local ports from
// `localPort` on, or forwards the first free one to 127.0.0.1:`remotePort` on
// `sshHost` and waits until the panel answers through it. A forward found
// answering is taken only once the panel behind it proves it holds `key`, the
// server panel's desktop key; any other responder, and every one while the key
// is unknown (empty), counts as a taken port. The tunnel lives
// until Stop or until `stop` fires. On failure nothing of ours is left running.
//   Errors: that of findSSH (only once a free port is found); "context canceled"
//   when `stop` fires; "连接 <host> 超时（25 秒），隧道已建立但面板没有响应。…" with
//   ssh's buffered error output; "SSH 隧道建立失败（ssh <host>）：\n<ssh's output>";
//   "本机端口 %d–%d 都被占用，无法建立隧道".
result<tunnel> startTunnel(const stopSignal& stop, const std::string& sshHost, int remotePort,
                           int localPort, const std::string& key);

}  // namespace tolm::panel
