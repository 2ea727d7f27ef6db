// The samples of every watched server in tolm.db: raw for a day, five-minute
// means for eight days, hourly means for the retention period. Older rows
// are dropped, so the table's size is bounded by the number of servers.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "reading.h"

namespace tolmvps {

class history {
 public:
  static constexpr long long kRawSpan = 86400;
  static constexpr long long kFineSpan = 8 * 86400;

  static tolm::result<std::unique_ptr<history>> open(const std::filesystem::path& path);
  ~history();
  history(const history&) = delete;
  history& operator=(const history&) = delete;

  // Adds raw samples (one transaction); an existing time is replaced.
  tolm::status add(const std::string& alias, const std::vector<sample>& samples);
  // The newest raw sample, if any.
  std::optional<sample> last(const std::string& alias);
  // Samples from `from` to `to` at the finest resolution kept for that span.
  std::vector<sample> range(const std::string& alias, long long from, long long to);
  // Rolls raw rows up into the coarser levels and drops what is too old.
  tolm::status compact(long long now, long long retentionDays);
  tolm::status forget(const std::string& alias);

 private:
  explicit history(sqlite3* db) : db_(db) {}
  std::mutex mu_;
  sqlite3* db_;
  long long dirtyFrom_ = 0;  // the oldest raw time added since the last roll-up
};

}  // namespace tolmvps
