#include "store.h"

#include "sql.h"
#include "base/text.h"

namespace tolmvps {

namespace {

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS servers (
  alias TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  record INTEGER NOT NULL,
  host TEXT NOT NULL DEFAULT '',
  port INTEGER NOT NULL DEFAULT 22,
  online INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS recorders (alias TEXT PRIMARY KEY);
INSERT OR IGNORE INTO settings (key, value) VALUES ('site_name', 'Tolmbay');
)";

}  // namespace

tolm::result<std::unique_ptr<store>> store::open(const std::filesystem::path& path) {
  auto db = openDb(path, kSchema);
  if (!db) return db.err();
  return std::unique_ptr<store>(new store(*db));
}

store::~store() {
  sqlite3_close(db_);
}

tolm::error store::dbError(std::string_view what) {
  return tolm::error(std::string(what) + ": " + sqlite3_errmsg(db_));
}

std::optional<std::string> store::setting(const char* key) {
  stmt q(db_, "SELECT value FROM settings WHERE key = ?");
  q.text(1, key);
  if (q.step() != SQLITE_ROW) return std::nullopt;
  return q.column(0);
}

tolm::status store::setSetting(const char* key, std::string_view value) {
  stmt q(db_,
         "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
         "excluded.value");
  q.text(1, key).text(2, value);
  if (q.step() != SQLITE_DONE) return dbError("save setting");
  return {};
}

long long store::number(const char* key, long long fallback, long long lo, long long hi) {
  std::lock_guard lk(mu_);
  long long v = 0;
  auto text = setting(key);
  return text && tolm::parseInt(*text, lo, hi, v) ? v : fallback;
}

tolm::status store::setNumber(const char* key, long long value) {
  std::lock_guard lk(mu_);
  return setSetting(key, std::to_string(value));
}

std::string store::theme() {
  std::lock_guard lk(mu_);
  return setting("theme") == "light" ? "light" : "dark";
}

tolm::status store::setTheme(std::string_view theme) {
  std::lock_guard lk(mu_);
  return setSetting("theme", theme == "light" ? "light" : "dark");
}

std::string store::siteName() {
  std::lock_guard lk(mu_);
  return setting("site_name").value_or(std::string(kDefaultSiteName));
}

tolm::status store::setSiteName(std::string_view name) {
  std::lock_guard lk(mu_);
  return setSetting("site_name", name);
}

std::optional<std::string> store::adminHash() {
  std::lock_guard lk(mu_);
  return setting("admin_hash");
}

tolm::status store::setAdminHash(std::string_view hash) {
  std::lock_guard lk(mu_);
  return setSetting("admin_hash", hash);
}

tolm::status store::upsertServer(std::string_view alias, std::string_view name, bool record) {
  std::lock_guard lk(mu_);
  stmt q(db_,
         "INSERT INTO servers (alias, name, record) VALUES (?, ?, ?) "
         "ON CONFLICT(alias) DO UPDATE SET name = excluded.name, record = excluded.record");
  q.text(1, alias).text(2, name).integer(3, record ? 1 : 0);
  if (q.step() != SQLITE_DONE) return dbError("save server");
  return {};
}

std::vector<serverRow> store::servers() {
  std::lock_guard lk(mu_);
  std::vector<serverRow> out;
  stmt q(db_, "SELECT alias, name, record, host, port, online FROM servers ORDER BY rowid");
  while (q.step() == SQLITE_ROW) {
    serverRow r;
    r.alias = q.column(0);
    r.name = q.column(1);
    r.record = q.columnInt(2) != 0;
    r.host = q.column(3);
    r.port = static_cast<int>(q.columnInt(4));
    r.online = q.columnInt(5) != 0;
    out.push_back(std::move(r));
  }
  return out;
}

tolm::status store::removeServer(std::string_view alias) {
  std::lock_guard lk(mu_);
  stmt q(db_, "DELETE FROM servers WHERE alias = ?");
  q.text(1, alias);
  if (q.step() != SQLITE_DONE) return dbError("remove server");
  return {};
}

tolm::status store::setRecord(std::string_view alias, bool record) {
  std::lock_guard lk(mu_);
  stmt q(db_, "UPDATE servers SET record = ? WHERE alias = ?");
  q.integer(1, record ? 1 : 0).text(2, alias);
  if (q.step() != SQLITE_DONE) return dbError("save server");
  return {};
}

bool store::recorderPlaced(std::string_view alias) {
  std::lock_guard lk(mu_);
  stmt q(db_, "SELECT 1 FROM recorders WHERE alias = ?");
  q.text(1, alias);
  return q.step() == SQLITE_ROW;
}

tolm::status store::setRecorderPlaced(std::string_view alias, bool placed) {
  std::lock_guard lk(mu_);
  stmt q(db_, placed ? "INSERT OR IGNORE INTO recorders (alias) VALUES (?)"
                     : "DELETE FROM recorders WHERE alias = ?");
  q.text(1, alias);
  if (q.step() != SQLITE_DONE) return dbError("save recorder");
  return {};
}

std::vector<std::string> store::recorders() {
  std::lock_guard lk(mu_);
  stmt q(db_, "SELECT alias FROM recorders ORDER BY alias");
  std::vector<std::string> out;
  while (q.step() == SQLITE_ROW) out.push_back(q.column(0));
  return out;
}

tolm::status store::setAddress(std::string_view alias, std::string_view host, int port) {
  std::lock_guard lk(mu_);
  stmt q(db_, "UPDATE servers SET host = ?, port = ? WHERE alias = ?");
  q.text(1, host).integer(2, port).text(3, alias);
  if (q.step() != SQLITE_DONE) return dbError("save address");
  return {};
}

tolm::status store::setOnline(std::string_view alias, bool online) {
  std::lock_guard lk(mu_);
  stmt q(db_, "UPDATE servers SET online = ? WHERE alias = ?");
  q.integer(1, online ? 1 : 0).text(2, alias);
  if (q.step() != SQLITE_DONE) return dbError("save state");
  return {};
}

}  // namespace tolmvps
