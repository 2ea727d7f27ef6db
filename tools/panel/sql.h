// Small helpers over SQLite for the panel's tables in tolm.db.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolmvps {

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
  stmt& text(int i, std::string_view v) {
    ok_ = ok_ && sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) ==
                     SQLITE_OK;
    return *this;
  }
  stmt& integer(int i, long long v) {
    ok_ = ok_ && sqlite3_bind_int64(s_, i, v) == SQLITE_OK;
    return *this;
  }
  stmt& real(int i, double v) {
    ok_ = ok_ && sqlite3_bind_double(s_, i, v) == SQLITE_OK;
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  std::string column(int i) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, i)))
             : std::string();
  }
  long long columnInt(int i) { return sqlite3_column_int64(s_, i); }
  double columnReal(int i) { return sqlite3_column_double(s_, i); }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
};

// Opens (creating) the database file as one more connection, in WAL mode so
// that the panel's connections read while one writes, and runs `schema`.
tolm::result<sqlite3*> openDb(const std::filesystem::path& path, const char* schema);
// Runs SQL text; the error carries SQLite's message.
tolm::status execSql(sqlite3* db, const char* sql);

}  // namespace tolmvps
