/*
 * Keeps the panel's settings and server list in SQLite over one connection, which the store owns
 * and closes. open() runs the schema before handing the store out, so the queries can count on
 * their tables. The public calls defined here take the mutex, then prepare, bind and step a
 * short-lived statement. setting() and setSetting() take no lock themselves: their callers already
 * hold it, and locking the non-recursive mutex again would deadlock.
 */
#include "store.h"

#include "platform/platform.h"

namespace tolmvps {

namespace {

// A prepared statement that finalizes itself.
class stmt {
 public:
  stmt(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK;
  }
  ~stmt() { sqlite3_finalize(s_); }
  stmt(const stmt&) = delete;
  stmt& operator=(const stmt&) = delete;

  bool ok() const { return ok_; }
  // A failed prepare or bind leaves ok_ false, which skips the later binds and makes step() return
  // SQLITE_ERROR, so callers can chain binds and check once. Parameters count from 1, columns from
  // 0.
  stmt& text(int i, std::string_view v) {
    ok_ = ok_ && sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) ==
                     SQLITE_OK;
    return *this;
  }
  stmt& integer(int i, long long v) {
    ok_ = ok_ && sqlite3_bind_int64(s_, i, v) == SQLITE_OK;
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  // The length is asked for after the text, so it is the byte count of the UTF-8 form. NULL
  // becomes an empty string.
  std::string column(int i) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, i)))
             : std::string();
  }
  long long columnInt(int i) { return sqlite3_column_int64(s_, i); }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
};

// Runs at every open, so each statement must be harmless on a database already in use: OR IGNORE
// keeps a site name that was saved earlier.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS servers (
  alias TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  record INTEGER NOT NULL,
  host TEXT NOT NULL DEFAULT '',
  port INTEGER NOT NULL DEFAULT 22,
  online INTEGER NOT NULL DEFAULT 0);
INSERT OR IGNORE INTO settings (key, value) VALUES ('site_name', 'Tolmbay');
)";

}  // namespace

tolm::result<std::unique_ptr<store>> store::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(tolm::platform::utf8(path).c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return tolm::error("open " + path.string() + ": " + why);
  }
  sqlite3_busy_timeout(db, 5000);
  // From here the store owns the connection, so a schema failure closes it through the destructor.
  std::unique_ptr<store> s(new store(db));
  if (auto st = s->exec(kSchema); !st) return st.err();
  return s;
}

store::~store() {
  sqlite3_close(db_);
}

// Reads the connection's latest error, so call it under the lock and before any other use of db_.
tolm::error store::dbError(std::string_view what) {
  return tolm::error(std::string(what) + ": " + sqlite3_errmsg(db_));
}

tolm::status store::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    tolm::error e(std::string("database: ") + (msg ? msg : "failed"));
    sqlite3_free(msg);
    return e;
  }
  return {};
}

// Gives nullopt when the key has no row, and also when the query fails.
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

// On a known alias just name and record change; host, port and online keep their values. A new row
// starts with an empty host, port 22 and offline.
tolm::status store::upsertServer(std::string_view alias, std::string_view name, bool record) {
  std::lock_guard lk(mu_);
  stmt q(db_,
         "INSERT INTO servers (alias, name, record) VALUES (?, ?, ?) "
         "ON CONFLICT(alias) DO UPDATE SET name = excluded.name, record = excluded.record");
  q.text(1, alias).text(2, name).integer(3, record ? 1 : 0);
  if (q.step() != SQLITE_DONE) return dbError("save server");
  return {};
}

// Rowid order lists servers as they were added, and an upsert leaves a row in its place. An error
// ends the loop like the last row does, returning what was read so far.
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

// An alias with no row still succeeds, since an UPDATE that matches nothing also ends in
// SQLITE_DONE; setOnline behaves alike.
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
