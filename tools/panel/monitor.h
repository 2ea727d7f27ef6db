// Monitoring of the stand-in panel: a server is online when its SSH port
// accepts a TCP connection. One background thread checks every server in
// turn, each attempt bounded, then sleeps until the next round or a poke.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "store.h"

namespace tolmvps {

struct sshTarget {
  std::string host;
  int port = 22;
};

// Where the SSH client configuration in $HOME/.ssh/config sends `alias`; the
// alias itself on port 22 when it names no host there, as ssh does.
sshTarget resolveAlias(const std::string& alias);

// True when host:port accepts a TCP connection within `bound`.
bool tcpReachable(const std::string& host, int port, std::chrono::milliseconds bound);

class monitor {
 public:
  static constexpr std::chrono::seconds kInterval{15};
  static constexpr std::chrono::seconds kConnectBound{3};

  explicit monitor(store& db);
  ~monitor();  // stops the thread
  monitor(const monitor&) = delete;
  monitor& operator=(const monitor&) = delete;

  // Starts the next round now (after an import).
  void poke();

 private:
  void run();
  void round();

  store& db_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool poked_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tolmvps
