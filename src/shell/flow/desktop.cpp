/*
 * Ties the desktop's shared state to the split manager and takes both down again. startManagers
 * builds a thread pool, the manager that runs on it and the panel API the manager is given, then
 * binds the split page's functions; from then on openSplit can queue showSplit, which puts the
 * split page in the window. The flags splitShown_ and statusShown_ tell the connection code which
 * page holds the window. Shutdown runs once, firing the stop signal first and stopping the pool
 * last.
 */
#include "shell/flow/desktop.h"

#include <utility>

#include "onboarding/addserver.h"
#include "panel/panelapi.h"
#include "panel/standalone.h"
#include "panel/tunnel.h"
#include "shell/flow/iopool.h"
#include "shell/flow/statepage.h"
#include "split/exit/addexits.h"
#include "split/manager/manager.h"
#include "split/page/html.h"
#include "split/page/install.h"

namespace tolm::shell {

namespace {

// The split manager's runners, gates and flows share this many threads.
constexpr int kIoThreads = 4;

}  // namespace

desktop::desktop(desktopDeps d, const loadedConfig& start, std::string initialKey)
    : ui_(d.ui),
      box_(std::move(d.box)),
      dataDir_(std::move(d.dataDir)),
      sshConfig_(std::move(d.sshConfig)),
      autostartOn_(std::move(d.autostartOn)),
      setAutostart_(std::move(d.setAutostart)),
      timings_(d.timings),
      openWizardFirst_(start.openWizardFirst),
      activeConfig_(start.cfg),
      currentTheme_(start.cfg.Theme),
      desktopKey_(std::move(initialKey)) {}

// Destroying `task_` while it is still joinable would terminate the process, so shutdown has to
// join it first; after an explicit shutdown this call does nothing.
desktop::~desktop() {
  shutdown();
}

void desktop::startManagers() {
  ui_.bind("tolmRetry", typedPageFn<>([this]() -> result<json> {
             connectPanel();
             return json();
           }),
           ownPage(kStatusPage));

  pool_ = std::make_unique<ioPool>(kIoThreads);
  split_ = split::newSplitMgr(rootStop_, pool_->executor());
  // Both getters read at call time under their own lock, so an address or key from a later
  // connection attempt is seen without rebuilding the API.
  api_ = std::make_unique<panel::panelAPI>(
      [this] {
        std::lock_guard lk(viewLock_);
        return panelURL_;
      },
      [this] {
        std::lock_guard lk(keyLock_);
        return desktopKey_;
      },
      dataDir_ / "panel-session");
  split_->setPanel(api_.get());
  exits_ = std::make_shared<split::splitExits>();
  split_->setAddServer(onboarding::newSplitAddMgr(*split_, exits_));
  if (autostartOn_) split_->setAutostartProbe(autostartOn_);
  if (setAutostart_) split_->setAutostartSetter(setAutostart_);

  split::installSplit(
      *split_, splitShown_,
      [this](const std::string& name, pageFn fn) {
        ui_.bind(name, std::move(fn), ownPage(kSplitPage));
      },
      [this](const std::string& jobID, const json& answer) {
        ui_.dispatch([this, script = splitDoneScript(jobID, answer)] { ui_.eval(script); });
      });

  splitReady_ = true;
  ui_.bind("tolmSplitTheme",
           typedPageFn<std::string>([this](const std::string& theme) -> result<json> {
             if (splitShown_) setTheme(theme);
             return json();
           }),
           ownPage(kSplitPage));
  ui_.bind("tolmSplitBack",
           typedPageFn<std::string>([this](const std::string& path) -> result<json> {
             splitBack(path);
             return json();
           }),
           ownPage(kSplitPage));
}

void desktop::openSplit(bool addDialog) {
  if (!splitReady_) return;
  ui_.dispatch([this, addDialog] { showSplit(addDialog); });
}

void desktop::showSplit(bool addDialog) {
  // From here showStatus and the attempt's final navigation leave the window alone, though states
  // are still recorded for splitBack.
  splitShown_ = true;
  statusShown_ = false;
  const bool local = activeConfig_.Mode != "server" && activeConfig_.URL.empty();
  ui_.setHtml(split::splitPageFor("windows", true, addDialog, local, currentTheme_,
                                  split_->lines().siteName()),
              kSplitPage);
}

void desktop::shutdown() {
  std::call_once(shutdownOnce_, [this] {
    // Comes first because it ends the attempt's timed waits and makes connectPanel refuse a new
    // attempt, so no thread can start after the join below.
    rootStop_.fire();
    if (split_) {
      if (auto* add = split_->addServer()) add->waitIdle(timings_.addIdle);
      split_->shutdown(timings_.pageJobs);
    }
    // Every wait of the attempt ends with the stop signal; once it is over,
    // the references below are final.
    if (task_.joinable()) task_.join();
    // Dropped before the local panel is stopped, so that this intended end is not taken for a
    // failure.
    panelWatch_ = {};
    if (tunnelRef_) tunnelRef_->Stop();
    if (localPanelRef_) localPanelRef_->Stop();
    if (pool_) pool_->stop();
  });
}

}  // namespace tolm::shell
