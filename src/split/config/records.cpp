#include "split/config/records.h"

#include <algorithm>
#include <system_error>

#include "platform/platform.h"
#include "split/config/names.h"

namespace tolm::split {
namespace {

template <class T>
bool nameIn(const std::vector<T>& items, std::string_view name) {
  return std::any_of(items.begin(), items.end(),
                     [&](const T& item) { return sameName(item.Name, name); });
}

template <class T>
const T* byID(const std::vector<T>& items, std::string_view id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.ID == id; });
  return it == items.end() ? nullptr : &*it;
}

}  // namespace

bool splitConfig::exitNameTaken(std::string_view name) const {
  return nameIn(Exits, name);
}
bool splitConfig::landingNameTaken(std::string_view name) const {
  return nameIn(Landings, name);
}
bool splitConfig::browserNameTaken(std::string_view name) const {
  return nameIn(Browsers, name);
}

const splitExit* splitConfig::findExit(std::string_view id) const {
  return byID(Exits, id);
}
const splitLanding* splitConfig::findLanding(std::string_view id) const {
  return byID(Landings, id);
}

std::vector<std::string> splitConfig::landingUsers(
    std::string_view landingID, const std::map<std::string, std::string>& displayNames) const {
  std::vector<std::string> users;
  for (const splitExit& e : Exits) {
    if (e.Landing != landingID) continue;
    for (const splitBinding& b : Bindings) {
      if (b.Exit != e.ID) continue;
      auto named = displayNames.find(b.Profile);
      users.push_back(named != displayNames.end() ? named->second : b.Profile);
    }
    for (const splitBrowser& b : Browsers) {
      if (b.Exit == e.ID) users.push_back(b.Name);
    }
  }
  return users;
}

std::filesystem::path splitConfigPath() {
  return platform::dataDir() / "split.json";
}

result<splitConfig> loadSplitConfig(const std::filesystem::path& path) {
  auto text = platform::readFile(path);
  if (!text) {
    if (text.err().has(platform::kNotFound)) return splitConfig{};
    return text.err();
  }
  return parseSplitConfig(*text, path);
}

status saveSplitConfig(const std::filesystem::path& path, const splitConfig& c) {
  if (auto dir = path.parent_path(); !dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return error("创建文件夹 " + platform::utf8(dir) + " 失败：" + ec.message());
  }
  return platform::writeFileAtomic(path, splitConfigText(c), 0600);
}

}  // namespace tolm::split
