// Alert rules and their history in tolm.db: a server offline for N minutes,
// or its CPU, memory or disk above a threshold for M minutes. Each look at a
// server (monitor::onLook) is checked against the rules; an alert opens once
// the condition has held long enough and closes when it no longer holds.
// The pages show new alerts as notifications while the panel runs.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "monitor.h"

namespace tolmvps {

struct alertRule {
  long long id = 0;
  std::string kind;  // "offline", "cpu", "mem", "disk"
  double threshold = 0;  // percent; unused for "offline"
  long long minutes = 0;
};

struct alertEvent {
  long long id = 0;
  long long rule = 0;
  std::string alias;
  std::string message;
  long long started = 0;
  long long ended = 0;  // 0 while open
};

// A rule that the pages may store: a known kind, 1 to 1440 minutes, and a
// threshold from 1 to 100 for the measured kinds.
bool validRule(const alertRule& r);

class alerts {
 public:
  static constexpr std::size_t kKeptEvents = 1000;

  static tolm::result<std::unique_ptr<alerts>> open(const std::filesystem::path& path);
  ~alerts();
  alerts(const alerts&) = delete;
  alerts& operator=(const alerts&) = delete;

  std::vector<alertRule> rules();
  tolm::result<long long> addRule(const alertRule& r);
  tolm::status removeRule(long long id);
  // The newest events first, at most `limit`.
  std::vector<alertEvent> events(std::size_t limit);
  // Events with an id above `after`, oldest first, at most `limit`.
  std::vector<alertEvent> since(long long after, std::size_t limit);
  // Closes the open alerts of a server no longer watched.
  void forget(const std::string& alias, long long now);
  // Checks one server's state at Unix time `now`.
  void check(const serverState& s, long long now);

 private:
  explicit alerts(sqlite3* db) : db_(db) {}
  std::mutex mu_;
  sqlite3* db_;
  std::map<std::pair<long long, std::string>, long long> holding_;  // condition true since
};

}  // namespace tolmvps
