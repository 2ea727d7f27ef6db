// The records of the servers the desktop has added (servers.json in the data
// folder): a JSON array, two-space indented, aliases unique ignoring case.
//
// Plain functions: the add pipeline is the only writer and saves by rename,
// so a reader sees the old list or the new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tolm::onboarding {

struct addedServer {
  std::string Alias;             // "alias"
  std::string Name;              // "name"
  std::string Host;              // "host"
  int Port = 22;                 // "port"
  std::string User;              // "user"
  std::string Key;               // "key", left out when empty
  std::vector<std::string> IPs;  // "ips", left out when empty
  std::string CC;                // "cc", left out when empty
  std::string City;              // "city", left out when empty
  std::int64_t Added = 0;        // "added", Unix seconds

  bool operator==(const addedServer&) const = default;
};

void to_json(json& j, const addedServer& s);
void from_json(const json& j, addedServer& s);

// The records; empty when the file is missing, unreadable or not a list.
std::vector<addedServer> loadAdded(const std::string& path);
// Creates the folder (0755) and replaces the file (0644) by rename.
status saveAdded(const std::string& path, const std::vector<addedServer>& list);
// Replaces the record with the same alias (ignoring case), or appends it.
status putAdded(const std::string& path, const addedServer& record);
std::optional<addedServer> findAdded(const std::string& path, const std::string& alias);

}  // namespace tolm::onboarding
