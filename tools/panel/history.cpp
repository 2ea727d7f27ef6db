#include "history.h"

#include <algorithm>
#include <limits>

#include "sql.h"

namespace tolmvps {

namespace {

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS samples (
  alias TEXT NOT NULL, res INTEGER NOT NULL, t INTEGER NOT NULL,
  cpu REAL, mem_used REAL, mem_total REAL, swap_used REAL, swap_total REAL,
  disk_used REAL, disk_total REAL, rx REAL, tx REAL, load1 REAL, ping REAL,
  PRIMARY KEY (alias, res, t)) WITHOUT ROWID;
)";

constexpr const char* kColumns =
    "t, cpu, mem_used, mem_total, swap_used, swap_total, disk_used, disk_total, rx, tx, load1, "
    "ping";

sample rowSample(stmt& q) {
  sample s;
  s.t = q.columnInt(0);
  double* f[] = {&s.cpu,      &s.memUsed,   &s.memTotal, &s.swapUsed, &s.swapTotal, &s.diskUsed,
                 &s.diskTotal, &s.rx,       &s.tx,       &s.load1,    &s.ping};
  for (int i = 0; i < 11; ++i) *f[i] = q.columnReal(i + 1);
  return s;
}

// Means of the level below, unknown (negative) values left out.
std::string rollupSql(int res, int from) {
  auto mean = [](const char* c) {
    return std::string("coalesce(avg(CASE WHEN ") + c + " >= 0 THEN " + c + " END), -1)";
  };
  std::string sql = "INSERT OR REPLACE INTO samples SELECT alias, " + std::to_string(res) +
                    ", (t / " + std::to_string(res) + ") * " + std::to_string(res);
  for (const char* c : {"cpu", "mem_used", "mem_total", "swap_used", "swap_total", "disk_used",
                        "disk_total", "rx", "tx", "load1", "ping"})
    sql += ", " + mean(c);
  sql += " FROM samples WHERE res = " + std::to_string(from) +
         " AND t >= ? GROUP BY alias, t / " + std::to_string(res);
  return sql;
}

}  // namespace

tolm::result<std::unique_ptr<history>> history::open(const std::filesystem::path& path) {
  auto db = openDb(path, kSchema);
  if (!db) return db.err();
  std::unique_ptr<history> h(new history(*db));
  h->dirtyFrom_ = 0;  // a restart rolls up whatever raw rows are there
  return h;
}

history::~history() { sqlite3_close(db_); }

tolm::status history::add(const std::string& alias, const std::vector<sample>& samples) {
  if (samples.empty()) return {};
  std::lock_guard lk(mu_);
  if (auto st = execSql(db_, "BEGIN"); !st) return st;
  stmt q(db_, "INSERT OR REPLACE INTO samples VALUES (?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  bool ok = q.ok();
  for (const sample& s : samples) {
    q.reset();
    q.text(1, alias).integer(2, s.t);
    const double f[] = {s.cpu,      s.memUsed,   s.memTotal, s.swapUsed, s.swapTotal, s.diskUsed,
                        s.diskTotal, s.rx,       s.tx,       s.load1,    s.ping};
    for (int i = 0; i < 11; ++i) q.real(i + 3, f[i]);
    ok = ok && q.step() == SQLITE_DONE;
    dirtyFrom_ = std::min(dirtyFrom_, s.t);
  }
  if (!ok) {
    std::string why = sqlite3_errmsg(db_);
    (void)execSql(db_, "ROLLBACK");
    return tolm::error("save samples: " + why);
  }
  return execSql(db_, "COMMIT");
}

std::optional<sample> history::last(const std::string& alias) {
  std::lock_guard lk(mu_);
  std::string sql = std::string("SELECT ") + kColumns +
                    " FROM samples WHERE alias = ? AND res = 0 ORDER BY t DESC LIMIT 1";
  stmt q(db_, sql.c_str());
  q.text(1, alias);
  if (q.step() != SQLITE_ROW) return std::nullopt;
  return rowSample(q);
}

std::vector<sample> history::range(const std::string& alias, long long from, long long to) {
  long long span = to - from;
  int res = span <= 3 * 3600 ? 0 : span <= kFineSpan ? 300 : 3600;
  std::lock_guard lk(mu_);
  std::string sql = std::string("SELECT ") + kColumns +
                    " FROM samples WHERE alias = ? AND res = ? AND t >= ? AND t <= ? ORDER BY t";
  stmt q(db_, sql.c_str());
  q.text(1, alias).integer(2, res).integer(3, from).integer(4, to);
  std::vector<sample> out;
  while (q.step() == SQLITE_ROW) out.push_back(rowSample(q));
  return out;
}

tolm::status history::compact(long long now, long long retentionDays) {
  std::lock_guard lk(mu_);
  long long from = dirtyFrom_;
  dirtyFrom_ = std::numeric_limits<long long>::max();
  if (from != std::numeric_limits<long long>::max()) {
    stmt fine(db_, rollupSql(300, 0).c_str());
    fine.integer(1, from / 300 * 300);
    if (fine.step() != SQLITE_DONE) return tolm::error("roll up samples: " + std::string(sqlite3_errmsg(db_)));
    stmt coarse(db_, rollupSql(3600, 300).c_str());
    coarse.integer(1, from / 3600 * 3600);
    if (coarse.step() != SQLITE_DONE) return tolm::error("roll up samples: " + std::string(sqlite3_errmsg(db_)));
  }
  stmt prune(db_,
             "DELETE FROM samples WHERE (res = 0 AND t < ?) OR (res = 300 AND t < ?) OR "
             "(res = 3600 AND t < ?)");
  long long kept = retentionDays * 86400;
  prune.integer(1, now - std::min(kRawSpan, kept))
      .integer(2, now - std::min(kFineSpan, kept))
      .integer(3, now - kept);
  if (prune.step() != SQLITE_DONE) return tolm::error("prune samples: " + std::string(sqlite3_errmsg(db_)));
  return {};
}

tolm::status history::forget(const std::string& alias) {
  std::lock_guard lk(mu_);
  stmt q(db_, "DELETE FROM samples WHERE alias = ?");
  q.text(1, alias);
  if (q.step() != SQLITE_DONE) return tolm::error("forget samples: " + std::string(sqlite3_errmsg(db_)));
  return {};
}

}  // namespace tolmvps
