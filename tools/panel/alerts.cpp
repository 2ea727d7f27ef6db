/*
 * Keeps alert rules and the events they raise in SQLite, and turns server states into events. Each
 * check compares one server's state with every rule; a condition must hold for the rule's minutes
 * before an event is added, and the event is closed once the condition no longer holds. Start
 * times of usage conditions live in memory, while open events live in the database. One mutex
 * guards both, and the methods that use them take it themselves.
 */
#include "alerts.h"

#include <cmath>
#include <cstdio>

#include "sql.h"

namespace tolmvps {

namespace {

// IF NOT EXISTS lets the same text run on each open. In alert_events, ended = 0 marks an open
// event, which the queries below rely on.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS alert_rules (
  id INTEGER PRIMARY KEY, kind TEXT NOT NULL, threshold REAL NOT NULL, minutes INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS alert_events (
  id INTEGER PRIMARY KEY, rule INTEGER NOT NULL, alias TEXT NOT NULL, message TEXT NOT NULL,
  started INTEGER NOT NULL, ended INTEGER NOT NULL DEFAULT 0);
)";

// The -1 for an unknown total can never exceed a threshold, as validRule demands at least 1.
double percent(double used, double total) { return total > 0 ? 100.0 * used / total : -1; }

// The measured value of a rule's kind, or nothing when it does not apply.
std::optional<double> measure(const alertRule& r, const serverState& s) {
  // No value makes check treat the condition as not holding, so a server going offline ends its
  // usage alerts and restarts their timers.
  if (!s.online || !s.last) return std::nullopt;
  if (r.kind == "cpu" && s.last->cpu >= 0) return s.last->cpu;
  if (r.kind == "mem") return percent(s.last->memUsed, s.last->memTotal);
  if (r.kind == "disk") return percent(s.last->diskUsed, s.last->diskTotal);
  return std::nullopt;
}

std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

std::string message(const alertRule& r, const serverState& s) {
  std::string who = "「" + s.name + "」";
  std::string mins = std::to_string(r.minutes) + " 分钟";
  if (r.kind == "offline")
    return who + "离线已超过 " + mins + (s.why.reason.empty() ? "" : "：" + s.why.reason);
  const char* what = r.kind == "cpu" ? "CPU" : r.kind == "mem" ? "内存" : "磁盘";
  return who + what + "使用率超过 " + fmt(r.threshold) + "% 已持续 " + mins;
}

}  // namespace

// Minutes run from 1 to a full day, 1440. An offline rule has no use for a threshold, so any value
// passes and addRule stores 0.
bool validRule(const alertRule& r) {
  if (r.minutes < 1 || r.minutes > 1440) return false;
  if (r.kind == "offline") return true;
  return (r.kind == "cpu" || r.kind == "mem" || r.kind == "disk") && std::isfinite(r.threshold) &&
         r.threshold >= 1 && r.threshold <= 100;
}

tolm::result<std::unique_ptr<alerts>> alerts::open(const std::filesystem::path& path) {
  auto db = openDb(path, kSchema);
  if (!db) return db.err();
  return std::unique_ptr<alerts>(new alerts(*db));
}

alerts::~alerts() { sqlite3_close(db_); }

std::vector<alertRule> alerts::rules() {
  std::lock_guard lk(mu_);
  std::vector<alertRule> out;
  stmt q(db_, "SELECT id, kind, threshold, minutes FROM alert_rules ORDER BY id");
  while (q.step() == SQLITE_ROW)
    out.push_back({q.columnInt(0), q.column(1), q.columnReal(2), q.columnInt(3)});
  return out;
}

tolm::result<long long> alerts::addRule(const alertRule& r) {
  if (!validRule(r)) return tolm::error("规则无效");
  std::lock_guard lk(mu_);
  stmt q(db_, "INSERT INTO alert_rules (kind, threshold, minutes) VALUES (?, ?, ?)");
  q.text(1, r.kind).real(2, r.kind == "offline" ? 0 : r.threshold).integer(3, r.minutes);
  if (q.step() != SQLITE_DONE) return tolm::error("save rule: " + std::string(sqlite3_errmsg(db_)));
  // Still under the lock, so the id is that of this insert and not of another thread's.
  return static_cast<long long>(sqlite3_last_insert_rowid(db_));
}

tolm::status alerts::removeRule(long long id) {
  std::lock_guard lk(mu_);
  stmt q(db_, "DELETE FROM alert_rules WHERE id = ?");
  q.integer(1, id);
  if (q.step() != SQLITE_DONE) return tolm::error("remove rule: " + std::string(sqlite3_errmsg(db_)));
  // No later check looks at a deleted rule, so its open events must be closed here. strftime gives
  // text, which the INTEGER column converts to a number.
  stmt close(db_, "UPDATE alert_events SET ended = strftime('%s','now') WHERE rule = ? AND ended = 0");
  close.integer(1, id);
  (void)close.step();
  return {};
}

std::vector<alertEvent> alerts::events(std::size_t limit) {
  std::lock_guard lk(mu_);
  std::vector<alertEvent> out;
  stmt q(db_,
         "SELECT id, rule, alias, message, started, ended FROM alert_events ORDER BY id DESC "
         "LIMIT ?");
  q.integer(1, static_cast<long long>(limit));
  while (q.step() == SQLITE_ROW)
    out.push_back({q.columnInt(0), q.columnInt(1), q.column(2), q.column(3), q.columnInt(4),
                   q.columnInt(5)});
  return out;
}

std::vector<alertEvent> alerts::since(long long after, std::size_t limit) {
  std::lock_guard lk(mu_);
  std::vector<alertEvent> out;
  stmt q(db_,
         "SELECT id, rule, alias, message, started, ended FROM alert_events WHERE id > ? "
         "ORDER BY id LIMIT ?");
  q.integer(1, after).integer(2, static_cast<long long>(limit));
  while (q.step() == SQLITE_ROW)
    out.push_back({q.columnInt(0), q.columnInt(1), q.column(2), q.column(3), q.columnInt(4),
                   q.columnInt(5)});
  return out;
}

void alerts::forget(const std::string& alias, long long now) {
  std::lock_guard lk(mu_);
  // The key is the pair of rule id and alias, so this drops the server's timers for all rules.
  std::erase_if(holding_, [&](const auto& e) { return e.first.second == alias; });
  stmt q(db_, "UPDATE alert_events SET ended = ? WHERE alias = ? AND ended = 0");
  q.integer(1, now).text(2, alias);
  (void)q.step();
}

void alerts::check(const serverState& s, long long now) {
  // rules() locks mu_ itself, so it is called before the lock below; with a plain mutex the other
  // order would deadlock.
  std::vector<alertRule> all = rules();
  std::lock_guard lk(mu_);
  for (const alertRule& r : all) {
    bool holds = false;
    long long from = now;
    if (r.kind == "offline") {
      holds = s.checked && !s.online;
      // The state already knows since when the server is offline, so this kind needs no timer in
      // holding_.
      from = s.since;
    } else if (auto v = measure(r, s)) {
      // Strictly above: a reading of exactly 90 does not trip a threshold of 90.
      holds = *v > r.threshold;
    }
    auto key = std::make_pair(r.id, s.alias);
    stmt open(db_, "SELECT id FROM alert_events WHERE rule = ? AND alias = ? AND ended = 0");
    open.integer(1, r.id).text(2, s.alias);
    long long openId = open.step() == SQLITE_ROW ? open.columnInt(0) : 0;
    if (!holds) {
      holding_.erase(key);
      if (openId) {
        stmt end(db_, "UPDATE alert_events SET ended = ? WHERE id = ?");
        end.integer(1, now).integer(2, openId);
        (void)end.step();
      }
      continue;
    }
    // try_emplace keeps an existing time, so `from` stays at the first check that found the
    // condition.
    if (r.kind != "offline") from = holding_.try_emplace(key, now).first->second;
    // An open event is not raised twice. With 5 minutes and a start at 1000, the first check at
    // 1300 or later adds the event.
    if (openId || now - from < r.minutes * 60) continue;
    stmt add(db_, "INSERT INTO alert_events (rule, alias, message, started) VALUES (?, ?, ?, ?)");
    add.integer(1, r.id).text(2, s.alias).text(3, message(r, s)).integer(4, now);
    (void)add.step();
    // Trims by id distance from the newest event, which itself stays, so new ids keep rising and
    // since() can rely on them.
    stmt trim(db_, "DELETE FROM alert_events WHERE id <= (SELECT max(id) FROM alert_events) - ?");
    trim.integer(1, static_cast<long long>(kKeptEvents));
    (void)trim.step();
  }
}

}  // namespace tolmvps
