// The check before a browser is opened on an exit: the runner must be ready
// and the IPs seen through its gate must still be the expected ones.
#include "base/neterr.h"
#include "split/exit/addexits.h"
#include "split/exit/detect.h"
#include "split/manager/manager.h"

namespace tolm::split {

exitVerdict splitMgr::verifyExit(const stopSignal& stop, const std::string& id) {
  using namespace std::chrono_literals;
  exitVerdict out;
  std::shared_ptr<exitRun> runner;
  {
    std::lock_guard lk(mu_);
    if (const splitExit* e = cfg_.findExit(id)) out.exit = *e;
    if (auto it = exits_.find(id); it != exits_.end()) runner = it->second;
  }
  if (out.exit.ID.empty() || !runner) {
    out.err = error("出口不存在");
    return out;
  }
  if (!out.exit.Enabled) {
    out.err = error("出口「" + out.exit.Name + "」已停用，请先启用");
    return out;
  }
  const auto deadline = stopSignal::clock::now() + 45s;
  for (;;) {
    const exitStatus st = runner->status();
    if (st.OK) {
      auto ips = splitExits{}.detect(stop.childFor(40s), out.exit.Port);
      if (!ips) {
        out.err = ips.err();
        return out;
      }
      out.ips = std::move(*ips);
      if (auto chk = checkExit(out.ips, out.exit.Expect); !chk) {
        out.err = error("为安全起见没有打开：" + chk.err().message);
      }
      return out;
    }
    if (st.State == "mismatch" || stopSignal::clock::now() >= deadline) {
      out.err =
          error("出口「" + out.exit.Name + "」没有就绪：" + (st.Msg.empty() ? st.State : st.Msg));
      return out;
    }
    if (stop.waitFor(500ms)) {
      out.err = stoppedError();
      return out;
    }
  }
}

}  // namespace tolm::split
