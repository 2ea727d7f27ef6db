// Watching servers: one thread per server keeps a shell open to it (session.h),
// looks at it on the configured interval, keeps the samples in the history
// and the latest state in memory. A supervising thread follows the server
// list in tolm.db and rolls the history up.
//
// Thread safety: every public member may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/stop.h"
#include "history.h"
#include "reading.h"
#include "session.h"
#include "ssh/config.h"
#include "store.h"

namespace tolmvps {

struct sshTarget {
  std::string host;
  int port = 22;
};

// Where the hosts of $HOME/.ssh/config (loadSSHHosts) send `alias`; the
// alias itself on port 22 when it names no host there, as ssh does.
sshTarget resolveAlias(const std::string& alias, const std::vector<tolm::ssh::sshHost>& hosts);

// The alias under which the panel's own host is kept.
inline constexpr std::string_view kSelfAlias = "@self";

struct serverState {
  std::string alias;
  std::string name;
  bool self = false;
  bool checked = false;  // at least one attempt finished
  bool online = false;
  offlineWhy why;
  long long since = 0;  // Unix time the current online/offline state began
  long long seen = 0;   // Unix time of the last answer
  std::optional<sample> last;
  reading info;  // the latest reading: kernel, OS, uptime, mounts, load
  std::string recordError;  // why the record script could not be placed or removed
};

struct monitorOptions {
  bool self = false;  // watch this host too
  // The command for a server's shell; the system ssh by default.
  std::function<std::vector<std::string>(const std::string& alias)> shell;
};

class monitor {
 public:
  monitor(store& db, history& hist, monitorOptions opts);
  ~monitor();  // stops every thread and session
  monitor(const monitor&) = delete;
  monitor& operator=(const monitor&) = delete;

  // Follows the server list now (after an import or a removal).
  void poke();
  std::vector<serverState> states();
  std::optional<serverState> state(const std::string& alias);
  // Called after every look at a server, on that server's thread.
  void onLook(std::function<void(const serverState&)> fn);

  std::chrono::seconds interval();

 private:
  struct watcher {
    tolm::stopSignal stop;
    std::thread thread;
    std::atomic<bool> done{false};  // watch() returned
  };
  void startWatcher(const std::string& alias);
  std::optional<serverRow> row(const std::string& alias);
  void setRecordError(const std::string& alias, const std::string& text);
  // What a watcher knows of its server's record script beyond the database.
  struct recorderTries {
    bool gaveUp = false;  // the script refused; not asked again until the next connection
    bool unsure = false;  // an install's answer was lost: it may or may not have run
  };
  // Places or removes the record script as the server's row asks, and on a
  // fresh connection adds what it recorded meanwhile. False when the session
  // failed (`why` says how).
  bool keepRecorder(const std::string& alias, bool listed, bool fresh, session& sess,
                    std::chrono::milliseconds bound, offlineWhy& why, recorderTries& tries);
  void supervise();
  void follow();
  void watch(std::string alias, tolm::stopSignal stop);
  void report(const std::string& alias, bool online, const offlineWhy& why,
              const std::optional<sample>& s, const reading* r);

  store& db_;
  history& hist_;
  monitorOptions opts_;
  tolm::stopSignal stop_;

  std::mutex mu_;  // over the fields below
  std::condition_variable cv_;
  bool poked_ = false;
  std::map<std::string, serverState> states_;
  std::map<std::string, std::unique_ptr<watcher>> watchers_;
  std::function<void(const serverState&)> onLook_;

  std::thread supervisor_;
};

}  // namespace tolmvps
