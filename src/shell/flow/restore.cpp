// The window's web process ended: the page it showed comes back.
#include "shell/flow/desktop.h"
#include "shell/flow/panellink.h"
#include "shell/flow/statepage.h"

namespace tolm::shell {

void desktop::restorePage(const std::string& shown) {
  if (splitShown_) {
    showSplit(false);
    return;
  }
  std::string name, url;
  json data;
  {
    std::lock_guard lk(viewLock_);
    name = stateName_;
    data = stateData_;
    url = panelURL_;
  }
  if (statusShown_ || (url.empty() && !name.empty())) {
    statusShown_ = true;
    ui_.setHtml(uiPage(stateNow(name, data)), kStatusPage);
    return;
  }
  // The panel's page, where the user was in it; the engine's own pages are
  // no place to return to.
  if (shown.starts_with("http://") || shown.starts_with("https://")) {
    ui_.navigate(shown);
  } else if (!url.empty()) {
    ui_.navigate(panelLink(url, "", currentTheme_));
  } else {
    connectPanel();
  }
}

}  // namespace tolm::shell
