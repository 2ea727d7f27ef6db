// tolm.db: the stand-in panel's settings, its admin password hash and the
// monitored servers, in SQLite.
//
// Thread safety: every member may be called from any thread; one lock
// serializes them.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolmvps {

struct serverRow {
  std::string alias;
  std::string name;
  bool record = false;
  std::string host;  // the address the alias stands for; empty until resolved
  int port = 22;
  bool online = false;
};

class store {
 public:
  // Opens or creates the database and its tables. A new database gets the
  // default site name.
  static tolm::result<std::unique_ptr<store>> open(const std::filesystem::path& path);
  ~store();
  store(const store&) = delete;
  store& operator=(const store&) = delete;

  // A numeric setting within [lo, hi], or `fallback`.
  long long number(const char* key, long long fallback, long long lo, long long hi);
  tolm::status setNumber(const char* key, long long value);

  // "dark" (the default) or "light".
  std::string theme();
  tolm::status setTheme(std::string_view theme);

  std::string siteName();
  tolm::status setSiteName(std::string_view name);

  // The stored admin password hash, if any.
  std::optional<std::string> adminHash();
  tolm::status setAdminHash(std::string_view hash);

  // Takes a server into monitoring, or renames one already there.
  tolm::status upsertServer(std::string_view alias, std::string_view name, bool record);
  std::vector<serverRow> servers();
  tolm::status removeServer(std::string_view alias);
  tolm::status setRecord(std::string_view alias, bool record);
  // Servers where the panel has placed the record script. A removed server
  // stays listed here until the script is taken off it again.
  bool recorderPlaced(std::string_view alias);
  tolm::status setRecorderPlaced(std::string_view alias, bool placed);
  std::vector<std::string> recorders();
  tolm::status setAddress(std::string_view alias, std::string_view host, int port);
  tolm::status setOnline(std::string_view alias, bool online);

 private:
  explicit store(sqlite3* db) : db_(db) {}
  std::optional<std::string> setting(const char* key);
  tolm::status setSetting(const char* key, std::string_view value);
  tolm::error dbError(std::string_view what);

  std::mutex mu_;
  sqlite3* db_;
};

inline constexpr std::string_view kDefaultSiteName = "Tolmbay";

}  // namespace tolmvps
