#include "onboarding/servers.h"

#include <filesystem>

#include "base/text.h"
#include "platform/platform.h"

namespace tolm::onboarding {

namespace fs = std::filesystem;

namespace {

template <class T>
void take(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  try {
    out = it->template get<T>();
  } catch (const json::exception&) {
    // A field of the wrong kind keeps its default.
  }
}

}  // namespace

void to_json(json& j, const addedServer& s) {
  j = json{
      {"alias", s.Alias}, {"name", s.Name}, {"host", s.Host}, {"port", s.Port}, {"user", s.User}};
  if (!s.Key.empty()) j["key"] = s.Key;
  if (!s.IPs.empty()) j["ips"] = s.IPs;
  if (!s.CC.empty()) j["cc"] = s.CC;
  if (!s.City.empty()) j["city"] = s.City;
  j["added"] = s.Added;
}

void from_json(const json& j, addedServer& s) {
  if (!j.is_object()) return;
  take(j, "alias", s.Alias);
  take(j, "name", s.Name);
  take(j, "host", s.Host);
  take(j, "port", s.Port);
  take(j, "user", s.User);
  take(j, "key", s.Key);
  take(j, "ips", s.IPs);
  take(j, "cc", s.CC);
  take(j, "city", s.City);
  take(j, "added", s.Added);
}

std::vector<addedServer> loadAdded(const std::string& path) {
  result<json> j = platform::loadJsonFile(path);
  std::vector<addedServer> out;
  if (!j || !j->is_array()) return out;
  for (const json& item : *j) out.push_back(item.get<addedServer>());
  return out;
}

status saveAdded(const std::string& path, const std::vector<addedServer>& list) {
  const fs::path dir = fs::path(path).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
      fs::create_directories(dir, ec);
      if (ec) return error("建不了文件夹 " + dir.string() + "：" + ec.message());
      fs::permissions(dir, fs::perms(0755), ec);
    }
  }
  return platform::saveJsonFile(path, json(list), 0644);
}

status putAdded(const std::string& path, const addedServer& record) {
  std::vector<addedServer> list = loadAdded(path);
  const std::string alias = lowerAscii(record.Alias);
  bool replaced = false;
  for (addedServer& s : list) {
    if (lowerAscii(s.Alias) == alias) {
      s = record;
      replaced = true;
      break;
    }
  }
  if (!replaced) list.push_back(record);
  return saveAdded(path, list);
}

std::optional<addedServer> findAdded(const std::string& path, const std::string& alias) {
  const std::string want = lowerAscii(alias);
  for (addedServer& s : loadAdded(path)) {
    if (lowerAscii(s.Alias) == want) return std::move(s);
  }
  return std::nullopt;
}

}  // namespace tolm::onboarding
