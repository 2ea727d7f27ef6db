#include "panel/tunnel.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "base/limitedbuf.h"
#include "base/neterr.h"
#include "panel/localpanel.h"
#include "panel/timing.h"
#include "platform/platform.h"

namespace tolm::panel {

namespace {

std::vector<std::string> tunnelArgs(int localPort, int remotePort, const std::string& sshHost) {
  return {"-N",
          "-L",
          "127.0.0.1:" + std::to_string(localPort) + ":127.0.0.1:" + std::to_string(remotePort),
          "-o",
          "BatchMode=yes",
          "-o",
          "ExitOnForwardFailure=yes",
          "-o",
          "ServerAliveInterval=20",
          "-o",
          "ServerAliveCountMax=3",
          "-o",
          "ConnectTimeout=10",
          "-o",
          "StrictHostKeyChecking=accept-new",
          "--",
          sshHost};
}

}  // namespace

// One supervised forward, shared by the tunnel handles and the supervisor.
struct tunnelTask {
  stopSignal cancel;  // ends the supervisor and kills its ssh
  stopSignal done;    // the supervisor has ended; its ssh has been reaped
  // An ssh run has ended. Only the readiness wait reads it, and only the first
  // end matters there, so a signal that fires once serves as the one-slot
  // queue: later ends find it full and are dropped without blocking.
  stopSignal exited;
  std::shared_ptr<limitedBuf> errOut = std::make_shared<limitedBuf>();  // across runs
};

namespace {

// Runs ssh until the tunnel is cancelled, again after the restart pause
// whenever it ends. ssh is tied to `cancel`, so cancelling kills it at once.
void supervise(const std::shared_ptr<tunnelTask>& t, const std::filesystem::path& ssh,
               const std::vector<std::string>& args) {
  while (!t->cancel.stopped()) {
    platform::command cmd = platform::hiddenCmd(t->cancel, ssh, args);
    cmd.err = platform::outputTo::toBuffer(t->errOut);
    if (auto c = platform::start(std::move(cmd))) {
      c->wait();
    } else {
      t->errOut->write(c.err().message + "\n");
    }
    t->exited.fire();
    if (t->cancel.waitFor(timings().tunnelRestart)) break;
  }
  t->done.fire();
}

// Cancels the task and waits until its ssh is gone, at most the stop time.
void finish(const tunnelTask& t) {
  t.cancel.fire();
  t.done.waitFor(timings().tunnelStop);
}

// Waits until the panel answers through the forward on `port`.
status awaitReady(const stopSignal& stop, const std::shared_ptr<tunnelTask>& t, int port,
                  const std::string& sshHost, int remotePort) {
  auto deadline = stopSignal::clock::now() + timings().tunnelReady;
  for (;;) {
    if (panelResponds(port)) return {};
    if (stop.stopped()) {
      finish(*t);
      return stoppedError();
    }
    if (t->exited.stopped()) {
      finish(*t);
      std::string out = t->errOut->string();
      if (out.empty()) out = "ssh 已退出，没有输出";
      return error("SSH 隧道建立失败（ssh " + sshHost + "）：\n" + out);
    }
    auto now = stopSignal::clock::now();
    if (now >= deadline) {
      finish(*t);
      return error("连接 " + sshHost +
                   " 超时（25 秒），隧道已建立但面板没有响应。请确认服务器上的面板服务在运行、监听 "
                   "127.0.0.1:" +
                   std::to_string(remotePort) + "\n" + t->errOut->string());
    }
    // Wake early when the attempt is stopped or ssh ends.
    stopSignal wake = stop.child();
    auto onExit = t->exited.onStop([wake] { wake.fire(); });
    wake.waitFor(std::min<stopSignal::clock::duration>(timings().tunnelPoll, deadline - now));
  }
}

}  // namespace

void tunnel::Stop() const {
  if (task_) finish(*task_);
}

std::optional<stopSignal> tunnel::done() const {
  if (!task_) return std::nullopt;
  return task_->done;
}

result<tunnel> startTunnel(const stopSignal& stop, const std::string& sshHost, int remotePort,
                           int localPort, const std::string& key) {
  auto ssh = platform::findSSH();
  int lastPort = std::min(localPort + 9, 65535);
  for (int port = localPort; port <= lastPort; ++port) {
    if (stop.stopped()) return stoppedError();
    if (panelResponds(port)) {
      // Anyone on this machine may listen here; only the server's panel knows its key.
      if (!panelProves(port, key, remotePort)) continue;
      tunnel found;
      found.Port = port;
      return found;
    }
    if (!platform::portFree(port)) continue;
    if (!ssh) return ssh.err();

    auto t = std::make_shared<tunnelTask>();
    t->cancel = stop.child();
    std::thread(supervise, t, *ssh, tunnelArgs(port, remotePort, sshHost)).detach();
    if (auto ready = awaitReady(stop, t, port, sshHost, remotePort); !ready) return ready.err();
    tunnel tun;
    tun.Port = port;
    tun.task_ = std::move(t);
    return tun;
  }
  return error("本机端口 " + std::to_string(localPort) + "–" + std::to_string(lastPort) +
               " 都被占用，无法建立隧道");
}

}  // namespace tolm::panel
