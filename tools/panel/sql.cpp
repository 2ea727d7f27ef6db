#include "sql.h"

#include "platform/platform.h"

namespace tolmvps {

tolm::status execSql(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    tolm::error e(std::string("database: ") + (msg ? msg : sqlite3_errmsg(db)));
    sqlite3_free(msg);
    return e;
  }
  return {};
}

tolm::result<sqlite3*> openDb(const std::filesystem::path& path, const char* schema) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(tolm::platform::utf8(path).c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle, so its message is copied before the close releases
    // it.
    std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return tolm::error("open " + tolm::platform::utf8(path) + ": " + why);
  }
  sqlite3_busy_timeout(db, 5000);
  for (const char* sql : {"PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", schema}) {
    if (auto st = execSql(db, sql); !st) {
      sqlite3_close(db);
      return st.err();
    }
  }
  return db;
}

}  // namespace tolmvps
