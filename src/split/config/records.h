// The split configuration: the records of split.json, their JSON form, and
// reading and writing the file.
//
// The split manager owns the one live copy; everything here works on values
// and may be called from any thread. IDs are 8 lower-case hexadecimal
// characters (randomHex of 4 bytes). The records are not validated on reading;
// the checks every edit passes are in valid.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "split/config/geo.h"

namespace tolm::split {

// An exit: a server whose public IP the sites see.
struct splitExit {
  std::string ID;
  std::string Name;
  std::string Host;                 // the SSH destination of the dynamic forward
  std::vector<std::string> Expect;  // 1 to 8 entries from parseExpect
  int Port = 0;                     // the gate's local port, fixed once chosen
  bool Enabled = false;
  std::string Landing;  // the ID of the landing behind the exit, or empty
  std::string CC;
  std::string City;

  geoInfo geo() const { return {CC, City}; }
  std::string place() const { return geo().place(); }
  bool operator==(const splitExit&) const = default;
};

// A landing: an upstream SOCKS5 proxy chained behind an exit.
struct splitLanding {
  std::string ID;
  std::string Name;
  std::string Addr;  // an IP address without brackets, or a host name
  int Port = 0;
  std::string User;
  std::string PassEnc;  // protectSecret of the password; never the password
  std::string CC;
  std::string City;
  std::vector<std::string> IPs;        // outgoing IPs as last detected
  std::vector<std::string> Confirmed;  // outgoing IPs the user confirmed
  std::int64_t Checked = 0;            // Unix seconds of the last import test

  geoInfo geo() const { return {CC, City}; }
  std::string place() const { return geo().place(); }
  bool operator==(const splitLanding&) const = default;
};

// A Chrome profile (its folder name) bound to an exit.
struct splitBinding {
  std::string Profile;
  std::string Exit;

  bool operator==(const splitBinding&) const = default;
};

// A separate browser with a user-data folder of its own, named by its ID.
struct splitBrowser {
  std::string ID;
  std::string Name;
  std::string Exit;

  bool operator==(const splitBrowser&) const = default;
};

struct splitConfig {
  std::vector<splitExit> Exits;              // in creation order
  std::vector<splitLanding> Landings;        // in creation order
  std::vector<splitBinding> Bindings;        // sorted by Profile, one per profile
  std::vector<splitBrowser> Browsers;        // in creation order
  std::vector<std::string> Order;            // the user's order of profile folders
  std::map<std::string, std::string> Names;  // profile folder → the user's name

  // Name tests for uniqueName: equal under Unicode case folding.
  bool exitNameTaken(std::string_view name) const;
  bool landingNameTaken(std::string_view name) const;
  bool browserNameTaken(std::string_view name) const;

  // The record with that ID, or nullptr. The pointer lives until the list
  // changes.
  const splitExit* findExit(std::string_view id) const;
  const splitLanding* findLanding(std::string_view id) const;

  // Who uses the landing: for each exit behind it, in exit order, the display
  // name of each profile bound to the exit (from `displayNames`, else the
  // folder name) and then the name of each browser using it. Names may repeat.
  std::vector<std::string> landingUsers(
      std::string_view landingID, const std::map<std::string, std::string>& displayNames) const;

  bool operator==(const splitConfig&) const = default;
};

// JSON in the file's key order; keys of empty optional values are left out.
json toJson(const splitExit& e);
json toJson(const splitLanding& l);
json toJson(const splitBinding& b);
json toJson(const splitBrowser& b);
json toJson(const splitConfig& c);

// The file's text as written: two-space indent, no final line end.
std::string splitConfigText(const splitConfig& c);

// Reads the file's text (a leading byte-order mark is dropped). Unknown keys
// are ignored, null and missing values are empty. Bad JSON or a value of the
// wrong type → "分流配置 <path> 格式不对：<reason>".
result<splitConfig> parseSplitConfig(std::string_view text, const std::filesystem::path& path);

// split.json in the data folder.
std::filesystem::path splitConfigPath();

// A missing file is an empty configuration; a file that cannot be read gives
// the read error, one that does not parse gives parseSplitConfig's error.
result<splitConfig> loadSplitConfig(const std::filesystem::path& path);

// Creates the folder when missing and replaces the file atomically (owner-only
// permissions). On failure the old file is untouched.
status saveSplitConfig(const std::filesystem::path& path, const splitConfig& c);

}  // namespace tolm::split
