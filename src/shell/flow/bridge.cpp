// The page functions of the panel's desktop script and the way back from the
// split page.
#include <system_error>

#include "shell/flow/desktop.h"
#include "shell/flow/desktopjs.h"
#include "shell/flow/panellink.h"
#include "shell/flow/statepage.h"
#include "ssh/config.h"

namespace tolm::shell {

namespace fs = std::filesystem;

void desktop::bindBridge() {
  ui_.bind("tolmSSHHosts", typedPageFn<>([this] { return sshHosts(); }), fromPanel());
  ui_.bind("tolmReadKey",
           typedPageFn<std::string>([this](const std::string& path) { return readKey(path); }),
           fromPanel());
  ui_.bind("tolmDesktopKey", typedPageFn<>([this]() -> result<json> {
             std::lock_guard lk(keyLock_);
             return json(desktopKey_);
           }),
           fromPanel());
  ui_.bind("tolmSetTheme",
           typedPageFn<std::string>([this](const std::string& theme) -> result<json> {
             setTheme(theme);
             return json();
           }),
           fromPanel());
  ui_.bind("tolmOpenSplit", typedPageFn<>([this]() -> result<json> {
             openSplit(false);
             return json();
           }),
           fromPanel());
  ui_.bind("tolmOpenAddServer", typedPageFn<>([this]() -> result<json> {
             openSplit(true);
             return json();
           }),
           fromPanel());
}

// The origin is read when the check runs, not when a function is bound, so bindBridge can come
// before the first connection attempt. Until connectTask stores an origin every caller is refused;
// without the emptiness test, one with an empty origin would match.
callerCheck desktop::fromPanel() {
  return [this](const caller& c) {
    std::lock_guard lk(viewLock_);
    return !panelOrigin_.empty() && c.page.empty() && c.origin == panelOrigin_;
  };
}

void desktop::installScript() {
  if (openWizardFirst_) return;
  ui_.init(desktopJS(activeConfig_.URL, activeConfig_.Theme));
  scriptInstalled_ = true;
}

result<json> desktop::sshHosts() const {
  json out{{"hosts", ssh::loadSSHHosts(sshConfig_)}};
  std::error_code ec;
  // The overload with an error code turns a failed lookup into a missing `config` entry instead of
  // an exception.
  if (fs::exists(sshConfig_, ec)) out["config"] = sshConfig_.string();
  return out;
}

// Two gates come before the read: the path must be picked from those the SSH hosts allow, and the
// approval for this panel origin must succeed. The later steps use `*chosen`, not the page's
// `path`.
result<json> desktop::readKey(const std::string& path) {
  auto chosen = ssh::pickKeyPath(
      path, ssh::allowedKeyPaths(ssh::loadSSHHosts(sshConfig_)));
  if (!chosen) return chosen.err();
  std::string origin;
  {
    // Released before the approval, which is handed the modal box and may wait on it.
    std::lock_guard lk(viewLock_);
    origin = panelOrigin_;
  }
  if (auto ok = approvals_.approve(origin, *chosen, box_); !ok) return ok.err();
  auto key = ssh::readKeyFile(*chosen);
  if (!key) return key.err();
  return json(*key);
}

void desktop::setTheme(const std::string& theme) {
  if (theme != "dark" && theme != "light") return;
  if (theme == activeConfig_.Theme) return;
  activeConfig_.Theme = theme;
  currentTheme_ = theme;
  // The theme is a preference; a failed save costs only its memory.
  (void)saveConfig(activeConfig_, dataDir_);
}

// Chooses what replaces the split page. If an attempt reached its panel while the split page was
// open, panelURL_ is set and the panel loads at `path`; if it is still connecting, the URL is
// empty and the recorded "connecting" state comes back. With neither, a new attempt starts.
void desktop::splitBack(const std::string& path) {
  if (!splitShown_) return;
  std::string name;
  json data;
  std::string url;
  {
    std::lock_guard lk(viewLock_);
    name = stateName_;
    data = stateData_;
    url = panelURL_;
  }
  // Queued: the binding's answer must not land in the page it replaces.
  ui_.dispatch([this, path, name = std::move(name), data = std::move(data), url = std::move(url)] {
    // Cleared before connectPanel, because showStatus drops a state while the split page is shown.
    splitShown_ = false;
    if (!url.empty()) {
      ui_.navigate(panelLink(url, path, currentTheme_));
    } else if (!name.empty()) {
      statusShown_ = true;
      ui_.setHtml(uiPage(stateNow(name, data)), kStatusPage);
    } else {
      connectPanel();
    }
  });
}

}  // namespace tolm::shell
