// splitMgr: the one object behind the split page. It owns the live split
// configuration, one runner per exit, the running separate browsers, what the
// Chrome extensions last reported, the binding flow's plans and probes and the
// cached lines. Every edit of the configuration goes through mutate(), which
// saves the file first and only then replaces the live copy.
//
// Thread safety: every public member may be called from any thread that is
// not an io_context thread of the runners' executor (edits start runner
// restarts and closes, which block, in tasks of their own). Locks in order:
// mu_, then a runner's lock, then seen_'s lock, linesMu_, flowMu_. Nothing
// takes mu_ while holding a later one, and no lock is held across a network
// or process wait. mu_ is not re-entrant: profileNames() takes it, so callers
// get the names before they take it. panelMu_ is held (shared) across a call
// to the panel and comes before the lines' locks.
//
// Made by newSplitMgr, which shares it: a page job holds the manager, so one
// that outlives shutdown() finds everything it uses still there.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/stop.h"
#include "onboarding/addmgr.h"
#include "onboarding/addserver.h"
#include "panel/panelsource.h"
#include "split/browser/runs.h"
#include "split/chrome/extseen.h"
#include "split/chrome/extwatch.h"
#include "split/chrome/profiles.h"
#include "split/config/records.h"
#include "split/exit/owner.h"
#include "split/exit/runner.h"
#include "split/lines/lines.h"
#include "split/manager/flow.h"
#include "split/manager/flowtypes.h"
#include "split/manager/programs.h"
#include "split/manager/tasks.h"

namespace tolm::split {

// What verifyExit found: the exit's record and the IPs detected through its
// gate. `err` is set when the exit may not be used; the IPs are kept when
// they were detected but refused.
struct exitVerdict {
  splitExit exit;
  std::vector<std::string> ips;
  status err;
};

class splitMgr : public exitOwner,
                 public onboarding::splitHooks,
                 public std::enable_shared_from_this<splitMgr> {
 public:
  using editFn = std::function<status(splitConfig&)>;

  // How long shutdown() waits for the page's jobs unless told otherwise.
  static constexpr std::chrono::seconds kJobsWait{5};

  // Use newSplitMgr. `lines` says where line refreshes read from. The
  // manager's own stop signal derives from `ctx`.
  splitMgr(stopSignal ctx, boost::asio::any_io_executor ex,
           lineInputs lines = lineInputs::system());
  // Shuts down, then waits for the saves still queued and the add-server
  // manager's tasks.
  ~splitMgr() override;
  splitMgr(const splitMgr&) = delete;
  splitMgr& operator=(const splitMgr&) = delete;

  // Fires the manager's stop signal, stops every separate browser, waits up
  // to `jobsWait` for the page's jobs, then closes every runner and waits for
  // them. A job still running after that keeps the manager alive until it
  // ends, but its answer is dropped and the panel is out of its reach. Jobs
  // started later end at once (the stop has fired) and are answered.
  // Afterwards no runner is left and no new one is made. Later calls do
  // nothing.
  void shutdown(std::chrono::milliseconds jobsWait = kJobsWait);

  // The split state that the page polls. No network work.
  json snapshot();

  // Runs `edit` on a copy of the configuration equal to what the file would
  // hold after a save and a load, saves it, then makes it the live one. Any
  // error leaves the live configuration and the file as they were; while the
  // file is damaged every call answers the load error.
  // REQUIRES: mu_ held by the caller (see lock()).
  status mutate(const editFn& edit);

  // The main lock, for the flows that edit under it.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mu_); }
  // The live configuration. REQUIRES: mu_ held.
  const splitConfig& config() const { return cfg_; }

  // Restarts (creating when missing) the runner of each ID that is an exit,
  // in tasks of their own. REQUIRES: mu_ held.
  void restartExits(const std::vector<std::string>& ids);
  // Closes, in tasks of their own, the runners whose exit has left the
  // configuration. REQUIRES: mu_ held.
  void dropExits();

  status setOrder(const std::vector<std::string>& order);
  status deleteExit(const std::string& id);
  status deleteLanding(const std::string& id);
  // `enabled` absent: reconnect without writing the file.
  status setExit(const std::string& id, std::optional<bool> enabled);
  // An empty ID adds a new browser.
  status saveBrowser(const std::string& id, const std::string& name, const std::string& exitID);
  status deleteBrowser(const std::string& id, bool removeFolder);
  // Waits up to 45 seconds for the exit's runner to be ready, then checks the
  // IPs seen through its gate against the exit's expected entries.
  exitVerdict verifyExit(const stopSignal& stop, const std::string& id);

  // What a background job of the page answers: its result object (null when
  // there is none) and its error, as raw text.
  struct jobResult {
    json object;
    status err;
  };
  // Runs the page's operation `op` ("plan", "recheck", "lines",
  // "add-proxies", "open-profile", "open-chrome", "open-browser",
  // "server-probe", "server-add") with its argument text, with the manager's
  // stop signal. Blocks for as long as the work takes; an unknown operation
  // or an argument that does not decode is "参数无效".
  jobResult async(const std::string& op, const std::string& arg);
  // Runs `work` as a page job on a thread of its own and hands its answer to
  // `deliver` on that thread, unless shutdown() stopped waiting for it while
  // it ran.
  void startJob(std::function<json()> work, std::function<void(json)> deliver);

  // Profile folder → display name for every current Chrome profile. Takes mu_.
  std::map<std::string, std::string> profileNames();

  // Set right after creation, before any page call.
  void setPanel(panel::panelSource* p);
  void setAddServer(std::unique_ptr<onboarding::addMgr> m) { addSrv_ = std::move(m); }
  onboarding::addMgr* addServer() const { return addSrv_.get(); }
  // Whether start with the system is on; false until set.
  void setAutostartProbe(std::function<bool()> fn) { autostart_ = std::move(fn); }
  // Turns start with the system on or off; set with the probe.
  void setAutostartSetter(std::function<status(bool)> fn) { setAutostart_ = std::move(fn); }
  // The setter's answer; "参数无效" while none is set.
  status setAutostart(bool on);

  // The running separate browsers. An edit that asks whether one runs holds
  // mu_, so a launch that must not race an edit takes mu_ around it.
  browserRuns& browsers() { return brs_; }
  // The cached lines.
  lineBook& lines() { return lines_; }

  // The binding flow's IP probes, filed under host "|" landing ID.
  void storeProbe(const std::string& host, const std::string& landingID, probeResult r);
  // The filed probe and whether it is younger than five minutes.
  std::pair<std::optional<probeResult>, bool> cachedProbe(const std::string& host,
                                                          const std::string& landingID);

  // The binding flow (flow.cpp). plan and planRecheck do network work
  // with no lock held; the others are quick edits.
  // Replaces the IP probe of a server (tests script it); set before use.
  void setProber(hostProber p) { prober_ = std::move(p); }
  // Gives the plan its ID and time and files it; plans older than ten
  // minutes are dropped.
  void storePlan(splitPlan& p);
  result<splitPlan> plan(const stopSignal& stop, const std::string& profile,
                         const std::string& host, const std::string& landingID);
  result<splitPlan> planRecheck(const stopSignal& stop, const std::string& exitID);
  json planView(const splitPlan& p);
  useAnswer use(const std::string& planID, bool confirmed);
  status unbind(const std::string& profile);
  status renameProfile(const std::string& dir, const std::string& name);
  status rename(const std::string& kind, const std::string& id, const std::string& name);

  // exitOwner
  stopSignal context() const override { return ctx_; }
  void withConfig(const std::function<void(const splitConfig&)>& fn) override;
  void hello(const std::string& profile, const std::string& exitID) override;

  // onboarding::splitHooks
  void storeProbe(const std::string& alias, const std::vector<std::string>& ips,
                  const onboarding::exitPlace& at,
                  std::chrono::system_clock::time_point when) override;
  void refreshLines(const stopSignal& stop) override;
  bool hasPanel() const override;
  status importSSH(const stopSignal& stop, const std::string& alias, const std::string& name,
                   bool record) override;
  stopSignal managerStop() const override { return ctx_; }

 private:
  friend std::shared_ptr<splitMgr> newSplitMgr(stopSignal ctx, boost::asio::any_io_executor ex);

  // Runs `fn` on a thread of its own; shutdown() waits for it.
  void task(std::function<void()> fn) { tasks_.start(std::move(fn)); }
  std::map<std::string, std::string> namesOf(const std::vector<chromeProfile>& profiles);
  std::shared_ptr<exitRun> newRunner(const std::string& id);
  // The jobs of async (async.cpp).
  jobResult openBrowserJob(const std::string& id);
  jobResult openProfileJob(const std::string& dir, bool skipChecks);
  jobResult addProxiesJob(const std::string& text, const std::string& host);

  const stopSignal ctx_;
  std::mutex mu_;
  splitConfig cfg_;
  std::string cfgErr_;
  std::map<std::string, std::shared_ptr<exitRun>> exits_;
  browserRuns brs_;
  seenBook seen_;  // seenMu: the hellos and changes of the profiles
  extWatch ext_;
  std::mutex flowMu_;
  std::map<std::string, splitPlan> plans_;
  std::map<std::string, probeResult> probes_;
  hostProber prober_;                    // empty: probeHost on exec_
  mutable std::shared_mutex panelMu_;    // guards panel_; shared across a call to it
  panel::panelSource* panel_ = nullptr;  // null again once shutdown() let go of it
  std::unique_ptr<onboarding::addMgr> addSrv_;
  lineBook lines_;  // linesOp and linesMu: the cached lines, their source and the site

  const boost::asio::any_io_executor exec_;
  std::function<bool()> autostart_;
  std::function<status(bool)> setAutostart_;
  profileCache profiles_;
  programLookups programs_;
  // The landing saves of the proxy import: one thread, so they keep their
  // order and never hold up the threads that carry relays.
  boost::asio::thread_pool saves_{1};
  bool closed_ = false;  // guarded by mu_: shutdown() has begun
  std::once_flag shutdownOnce_;
  taskBook tasks_;              // restarts and closes of runners
  taskBook jobs_;               // the page's jobs
  std::mutex deliverMu_;        // guards the job numbers; held across a delivery, taken alone
  std::uint64_t nextJob_ = 0;   // the number of the next page job
  std::uint64_t keepFrom_ = 0;  // jobs numbered lower outlived shutdown's wait: no answer
};

// Loads the configuration (a load error is kept and starts nothing), starts a
// runner per exit on `ex` and writes the bound profiles' extensions.
std::shared_ptr<splitMgr> newSplitMgr(stopSignal ctx, boost::asio::any_io_executor ex);

// Frees the exit when no binding and no browser uses it any more: an enabled
// exit is switched off and its ID returned, so that its runner is restarted
// and stops. Otherwise nothing changes and the list is empty.
std::vector<std::string> releaseExit(splitConfig& c, const std::string& exitID);

// Whether `dir` has the form of a Chrome profile folder name.
bool isProfileDir(const std::string& dir);

}  // namespace tolm::split
