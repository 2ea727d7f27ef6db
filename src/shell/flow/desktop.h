// desktop: the run-time state that the pages, the connection attempt and the
// managers share, and every page function on it. It fills the window through
// uiHost only; the window itself, its controls, the tray and the reveal
// belong to the start routine.
//
// Use, on the UI thread and in this order:
//   desktop d(deps, loaded, initialDesktopKey(env));
//   d.bindBridge(); d.installScript(); d.startManagers(); d.bindWizard();
//   d.begin();
//   ... run the message loop ...
//   d.shutdown();  // before the window is destroyed
//
// Thread safety: the members above and openSplit are called on the UI thread.
// The state is shared with the connection attempt's task and the managers'
// threads behind four separate short locks (view, key, connect, wizard) that
// are never nested and never held across a wait. The host's dispatched tasks
// refer to the object, so it must outlive the message loop.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/json.h"
#include "base/stop.h"
#include "shell/flow/keyapprovals.h"
#include "shell/start/config.h"
#include "shell/host/uihost.h"

namespace tolm::panel {
class panelAPI;
class standalone;
class tunnel;
}  // namespace tolm::panel
namespace tolm::onboarding {
class exitProbe;
}
namespace tolm::split {
class splitMgr;
}

namespace tolm::shell {

class ioPool;

// The names under which the desktop loads its own pages (uiHost::setHtml).
inline constexpr const char* kStatusPage = "status";
inline constexpr const char* kSplitPage = "split";

using namespace std::chrono_literals;

// The waits of the flow. The connection's two end early when the run's stop
// signal fires; the add's is the limit of the wait at shutdown.
struct flowTimings {
  std::chrono::milliseconds minConnecting = 1800ms;  // the connecting view stays at least this
  std::chrono::milliseconds finishPause = 600ms;     // "ready" is shown this long
  std::chrono::milliseconds addIdle = 25s;           // a running add may finish within this at quit
  std::chrono::milliseconds pageJobs = 5s;           // then the split page's jobs within this
};

struct desktopDeps {
  uiHost& ui;    // the web view
  msgBoxFn box;  // the modal message box
  // The program's data folder (platform::dataDir(), which the local panel and
  // the split manager use as well).
  std::filesystem::path dataDir;
  std::filesystem::path sshConfig;           // the user's ~/.ssh/config
  std::function<bool()> autostartOn;         // whether start with the system is on; may be empty
  std::function<status(bool)> setAutostart;  // switches it; may be empty
  flowTimings timings;
};

class desktop {
 public:
  // `start` is the loaded configuration with its start flags; `initialKey`
  // the desktop key from the environment (empty when none).
  desktop(desktopDeps d, const loadedConfig& start, std::string initialKey);
  // Shuts down when that has not happened yet.
  ~desktop();
  desktop(const desktop&) = delete;
  desktop& operator=(const desktop&) = delete;

  // tolmSSHHosts, tolmReadKey, tolmDesktopKey, tolmSetTheme, tolmOpenSplit and
  // tolmOpenAddServer.
  void bindBridge();
  // The desktop script as an init script, unless the setup page comes first.
  void installScript();
  // tolmRetry; the split manager on a thread pool of its own with the panel
  // API and the add-server manager; the split page's functions;
  // tolmSplitTheme and tolmSplitBack. From here on openSplit works.
  void startManagers();
  // tolmSetup and tolmWizardSave.
  void bindWizard();
  // The first page: the setup page when it comes first, else a connection
  // attempt.
  void begin();

  // Shows the split page (queued), with the add-server dialog open when
  // `addDialog`. Does nothing before startManagers.
  void openSplit(bool addDialog);

  // Stops everything in order: the stop signal, a running add (at most
  // addIdle), the split manager, the connection attempt, the tunnel, the
  // local panel. Blocks; later calls do nothing. Leaves the window alone.
  void shutdown();

  // The status page's state and the connection attempt. showState records
  // and shows a state, from any thread. connectPanel, on the UI thread,
  // starts one attempt unless one runs or shutdown has begun.
  void showState(const std::string& name, const json& data);
  void connectPanel();
  // True while a connection attempt's task runs. Any thread.
  bool attemptRunning();

  // The window's web process ended while it showed `shown`: the same page
  // comes back, the status page in its latest state. UI thread.
  void restorePage(const std::string& shown);
  // A top-level load of `uri` failed for the reason `why`: unless the
  // desktop's own page is on show, the failure view explains it. UI thread.
  void pageFailed(const std::string& uri, const std::string& why);

 private:
  // Only the top document of this run's panel origin (while there is one).
  callerCheck fromPanel();
  // On the UI thread.
  json stateNow(const std::string& name, const json& data) const;
  void showStatus(const std::string& name, const json& data);
  void showSplit(bool addDialog);
  // Watches the local panel the attempt reached; its end while no attempt
  // runs shows the failure view.
  void watchPanel(const panel::standalone& p);
  void panelEnded(const std::string& url);
  void setTheme(const std::string& theme);
  void splitBack(const std::string& path);
  result<json> sshHosts() const;
  result<json> readKey(const std::string& path);
  std::string wizardSave(const std::string& text);
  // The attempt's task, with the configuration it was started with.
  void connectTask(const config& cfg, std::chrono::steady_clock::time_point started);
  // The panel's address in server or standalone mode, or the failure.
  result<std::string> reachPanel(const config& cfg);

  uiHost& ui_;
  msgBoxFn box_;
  std::filesystem::path dataDir_;
  std::filesystem::path sshConfig_;
  std::function<bool()> autostartOn_;
  std::function<status(bool)> setAutostart_;
  flowTimings timings_;
  bool openWizardFirst_;

  // UI thread only.
  config activeConfig_;
  std::string currentTheme_;
  bool scriptInstalled_ = false;

  std::mutex viewLock_;
  std::string stateName_;
  json stateData_ = json::object();
  std::string panelURL_;
  std::string panelOrigin_;  // of panelURL_, as a page writes its own

  std::mutex keyLock_;
  std::string desktopKey_;

  std::atomic<bool> splitShown_ = false;
  std::atomic<bool> statusShown_ = false;

  std::mutex connectLock_;
  bool connecting_ = false;
  std::thread task_;  // the last attempt; started and joined on the UI thread

  std::mutex wizardLock_;
  bool wizardOpen_ = false;

  keyApprovals approvals_;

  // Written by the attempt's task, one attempt at a time; read at shutdown
  // once the task has ended.
  std::unique_ptr<panel::tunnel> tunnelRef_;
  std::unique_ptr<panel::standalone> localPanelRef_;
  stopSignal::callback panelWatch_;  // on the local panel's end; set by the attempt's task

  stopSignal rootStop_;
  std::atomic<bool> splitReady_ = false;  // openSplit may run
  std::once_flag shutdownOnce_;

  // Destroyed in reverse: the manager before the panel API it was given and
  // before the threads it ran on.
  std::unique_ptr<ioPool> pool_;
  std::shared_ptr<onboarding::exitProbe> exits_;
  std::unique_ptr<panel::panelAPI> api_;
  std::shared_ptr<split::splitMgr> split_;
};

}  // namespace tolm::shell
