// The status page's states and the connection attempt.
#include <utility>

#include "panel/desktopkey.h"
#include "panel/standalone.h"
#include "panel/tunnel.h"
#include "platform/platform.h"
#include "shell/flow/desktop.h"
#include "shell/flow/desktopjs.h"
#include "shell/flow/panellink.h"
#include "shell/flow/statepage.h"
#include "ssh/config.h"

namespace tolm::shell {

json desktop::stateNow(const std::string& name, const json& data) const {
  std::vector<std::string> aliases;
  for (const auto& h : ssh::loadSSHHosts(sshConfig_)) aliases.push_back(h.Alias);
  auto ssh = platform::findSSH();
  const std::string sshErr = ssh ? std::string() : ssh.err().message;
  return uiState(name, data, activeConfig_, wizardPayload(aliases, sshErr, data, activeConfig_));
}

void desktop::showState(const std::string& name, const json& data) {
  {
    std::lock_guard lk(viewLock_);
    stateName_ = name;
    stateData_ = data;
  }
  ui_.dispatch([this, name, data] { showStatus(name, data); });
}

void desktop::showStatus(const std::string& name, const json& data) {
  // The split page keeps the window; the state waits for the way back.
  if (splitShown_) return;
  if (statusShown_) {
    ui_.eval(setStateScript(stateNow(name, data)));
    return;
  }
  statusShown_ = true;
  ui_.setHtml(uiPage(stateNow(name, data)), kStatusPage);
}

void desktop::connectPanel() {
  if (rootStop_.stopped()) return;  // shutting down: nothing would join the task
  {
    std::lock_guard lk(connectLock_);
    if (connecting_) return;
    connecting_ = true;
  }
  // The previous attempt's task has cleared the flag as its last step.
  if (task_.joinable()) task_.join();
  {
    // Until this attempt reaches a panel there is none to show.
    std::lock_guard lk(viewLock_);
    panelURL_.clear();
  }
  const config cfg = activeConfig_;
  showState("connecting", connectingState(cfg));
  const auto started = std::chrono::steady_clock::now();
  task_ = std::thread([this, cfg, started] {
    connectTask(cfg, started);
    std::lock_guard lk(connectLock_);
    connecting_ = false;
  });
}

bool desktop::attemptRunning() {
  std::lock_guard lk(connectLock_);
  return connecting_;
}

result<std::string> desktop::reachPanel(const config& cfg) {
  if (cfg.Mode == "server") {
    std::string key;
    {
      std::lock_guard lk(keyLock_);
      key = desktopKey_;
    }
    // The key comes first: a forward found answering is taken only once the
    // panel behind it proves it holds the key. Without the key the panel asks
    // for its own login.
    if (key.empty()) {
      if (auto fetched = panel::fetchDesktopKey(rootStop_, cfg.SSHHost)) {
        key = *fetched;
        std::lock_guard lk(keyLock_);
        desktopKey_ = key;
      }
    }
    auto t = panel::startTunnel(rootStop_, cfg.SSHHost, cfg.RemotePort, cfg.LocalPort, key);
    if (!t) return t.err();
    // A forward of an earlier attempt that still answers is found, not
    // started again; the handle that owns a running ssh is the one kept.
    if (t->started() || !tunnelRef_) {
      if (tunnelRef_) tunnelRef_->Stop();
      tunnelRef_ = std::make_unique<panel::tunnel>(*t);
    }
    return "http://127.0.0.1:" + std::to_string(t->Port) + "/";
  }
  // A panel that has ended since is started again; one found running must
  // prove itself again, as another program may hold its port by now.
  if (localPanelRef_) {
    const auto done = localPanelRef_->done();
    if (done ? done->stopped() : !panel::panelProves(localPanelRef_->Port, localPanelRef_->Key))
      localPanelRef_.reset();
  }
  if (!localPanelRef_) {
    auto p = panel::startStandalone(rootStop_, cfg.LocalPanelPort);
    if (!p) return p.err();
    localPanelRef_ = std::make_unique<panel::standalone>(*p);
  }
  watchPanel(*localPanelRef_);
  std::lock_guard lk(keyLock_);
  desktopKey_ = localPanelRef_->Key;
  return localPanelRef_->URL;
}

void desktop::connectTask(const config& cfg, std::chrono::steady_clock::time_point started) {
  std::string address = cfg.URL;
  if (address.empty()) {
    auto reached = reachPanel(cfg);
    if (!reached) {
      showState("error", errorState(reached.err()));
      return;
    }
    address = std::move(*reached);
  }
  // The connecting view stays long enough to be read.
  if (rootStop_.waitUntil(started + timings_.minConnecting)) return;
  {
    std::lock_guard lk(viewLock_);
    panelURL_ = address;
    panelOrigin_ = panelOrigin(address);
  }
  ui_.allowNotifications(panelOrigin(address));
  ui_.dispatch([this] { ui_.eval(finishScript()); });
  if (rootStop_.waitFor(timings_.finishPause)) return;
  ui_.dispatch([this, address] {
    if (splitShown_) return;
    statusShown_ = false;
    ui_.navigate(panelLink(address, "", currentTheme_));
  });
}

}  // namespace tolm::shell
