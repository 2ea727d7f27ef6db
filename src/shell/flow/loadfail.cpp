// A panel that cannot be shown: a top-level load that failed, or the local
// panel ending while it is on show. Both lead to the failure view, never to
// a blank window or the engine's own error page.
#include "panel/standalone.h"
#include "shell/flow/desktop.h"
#include "shell/flow/panellink.h"
#include "shell/flow/statepage.h"

namespace tolm::shell {

void desktop::pageFailed(const std::string& uri, const std::string& why) {
  // Only the panel and the pages it leads to are loaded from an address.
  if (statusShown_ || splitShown_) return;
  {
    std::lock_guard lk(viewLock_);
    panelURL_.clear();  // nothing to go back to from the split page
  }
  showState("error", errorState(error("打不开面板 " + shownAddress(uri) + "：" + why)));
}

void desktop::watchPanel(const panel::standalone& p) {
  auto done = p.done();
  if (!done) {
    panelWatch_ = {};
    return;
  }
  panelWatch_ =
      done->onStop([this, url = p.URL] { ui_.dispatch([this, url] { panelEnded(url); }); });
}

void desktop::panelEnded(const std::string& url) {
  // An attempt under way finds out for itself, and a quit ends it anyway.
  if (rootStop_.stopped() || attemptRunning()) return;
  {
    std::lock_guard lk(viewLock_);
    if (panelURL_ != url) return;
    panelURL_.clear();
  }
  showState("error", errorState(error("本机面板意外退出了：" + url)));
}

}  // namespace tolm::shell
