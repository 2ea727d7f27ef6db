#include "panel/standalone.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "base/neterr.h"
#include "embedded/payload.h"
#include "panel/contract.h"
#include "panel/timing.h"
#include "platform/platform.h"

namespace tolm::panel {

namespace {

constexpr std::size_t kLogTail = 800;

std::string format(const char* fmt, int a, int b) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

}  // namespace

// One started panel: its stop function, and its end as seen by the watcher.
struct panelProcess {
  int pid = 0;
  std::once_flag killOnce;
  std::function<void()> kill;
  stopSignal done;
  std::mutex mu;
  std::string endText;  // how it ended, once done
};

void standalone::Stop() const {
  if (!proc_) return;
  std::call_once(proc_->killOnce, [&] { proc_->kill(); });
  proc_->done.waitFor(timings().panelStop);
}

int standalone::pid() const {
  return proc_ ? proc_->pid : 0;
}

std::optional<stopSignal> standalone::done() const {
  if (!proc_) return std::nullopt;
  return proc_->done;
}

result<standalone> spawnPanel(const stopSignal& stop, const fs::path& exe, const fs::path& workDir,
                              const fs::path& keyFile, int port, const std::string& key) {
  fs::path db = workDir / contract::databaseFile;
  std::vector<std::string> args = {std::string(contract::serverCommand),
                                   std::string(contract::addrFlag),
                                   std::string(contract::loopbackAddrPrefix) + std::to_string(port),
                                   std::string(contract::dbFlag),
                                   db.string(),
                                   std::string(contract::sshMonitorFlag),
                                   std::string(contract::tunnelsFlag),
                                   std::string(contract::desktopKeyFileFlag),
                                   keyFile.string()};
  std::error_code ec;
  if (!fs::exists(db, ec)) {
    args.push_back(std::string(contract::adminPassFlag));
    args.push_back(platform::randomHex(contract::adminPassBytes));
  }

  // The panel outlives any one attempt's stop signal: only its stop function ends it.
  platform::command cmd = platform::hiddenCmd(stopSignal(), exe, std::move(args));
  cmd.cwd = workDir;
  fs::path log = workDir / contract::logFile;
  if (platform::writeFileAtomic(log, "", 0600)) {
    cmd.out = platform::outputTo::toFile(log);
    cmd.err = platform::outputTo::toFile(log);
  }
  auto started = platform::start(std::move(cmd));
  if (!started) return started.err();

  auto proc = std::make_shared<panelProcess>();
  proc->pid = started->pid();
  proc->kill = platform::bindChild(*started);
  std::thread([proc, c = std::move(*started)]() mutable {
    c.wait();
    // The panel has ended: what it left in its group goes too, and with it
    // the guard and its pipe, which serve a running panel only.
    std::call_once(proc->killOnce, [&] { proc->kill(); });
    {
      std::lock_guard lk(proc->mu);
      proc->endText = c.endText();
    }
    proc->done.fire();
  }).detach();

  standalone sa;
  sa.URL = "http://127.0.0.1:" + std::to_string(port) + "/";
  sa.Port = port;
  sa.Key = key;
  sa.proc_ = proc;

  auto deadline = stopSignal::clock::now() + timings().readyWait;
  for (;;) {
    // Whatever answers must hold our key: another program may have taken the port.
    if (panelResponds(port) && panelProves(port, key)) return sa;
    if (stop.stopped()) {
      sa.Stop();
      return stoppedError();
    }
    if (proc->done.stopped()) {
      std::string ended;
      {
        std::lock_guard lk(proc->mu);
        ended = proc->endText;
      }
      return error("本机面板启动后立即退出（" + ended + "）\n" + tailFile(log, kLogTail));
    }
    auto now = stopSignal::clock::now();
    if (now >= deadline) {
      sa.Stop();
      return error("本机面板 20 秒内没有响应\n" + tailFile(log, kLogTail));
    }
    // Wake early when the attempt is stopped or the panel ends.
    stopSignal wake = stop.child();
    auto onEnd = proc->done.onStop([wake] { wake.fire(); });
    wake.waitFor(std::min<stopSignal::clock::duration>(timings().readyPoll, deadline - now));
  }
}

result<standalone> startStandalone(const stopSignal& stop, int firstPort,
                                   const payloadFn& payload) {
  auto exe = extractPanel(payload);
  if (!exe) return exe.err();
  fs::path work = platform::dataDir() / contract::localDir;
  localKey key = localPanelKey(work);
  if (!key.written) return key.written.err();
  int lastPort = std::min(firstPort + 9, 65535);
  for (int port = firstPort; port <= lastPort; ++port) {
    if (stop.stopped()) return stoppedError();
    if (panelResponds(port)) {
      // A responder that cannot prove it holds our key is someone else's: a
      // taken port. The key is sent to a panel only after its proof.
      if (!panelProves(port, key.key)) continue;
      standalone found;
      found.URL = "http://127.0.0.1:" + std::to_string(port) + "/";
      found.Port = port;
      found.Key = key.key;
      return found;
    }
    if (platform::portFree(port)) return spawnPanel(stop, *exe, work, key.path, port, key.key);
  }
  return error(format("本机端口 %d–%d 都被占用，无法启动面板", firstPort, lastPort));
}

result<standalone> startStandalone(const stopSignal& stop, int firstPort) {
  return startStandalone(stop, firstPort,
                         [](std::string_view name) { return embedded::entry(name); });
}

}  // namespace tolm::panel
