// The edits the split page makes directly: the profile order, deleting exits
// and landings, switching an exit, and the separate browsers' records.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "platform/platform.h"
#include "split/browser/launch.h"
#include "split/config/names.h"
#include "split/manager/manager.h"

namespace tolm::split {
namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "、";
    out += p;
  }
  return out;
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string displayName(const std::map<std::string, std::string>& names, const std::string& dir) {
  auto it = names.find(dir);
  return it == names.end() || it->second.empty() ? dir : it->second;
}

// Who uses the exit: its profiles in binding order, then its browsers.
std::vector<std::string> exitUsers(const splitConfig& c, const std::string& id,
                                   const std::map<std::string, std::string>& names) {
  std::vector<std::string> out;
  for (const auto& b : c.Bindings) {
    if (b.Exit == id) out.push_back(displayName(names, b.Profile));
  }
  for (const auto& b : c.Browsers) {
    if (b.Exit == id) out.push_back(b.Name);
  }
  return out;
}

splitExit* exitOf(splitConfig& c, const std::string& id) {
  auto it = std::find_if(c.Exits.begin(), c.Exits.end(), [&](auto& e) { return e.ID == id; });
  return it == c.Exits.end() ? nullptr : &*it;
}

splitBrowser* browserOf(splitConfig& c, const std::string& id) {
  auto it = std::find_if(c.Browsers.begin(), c.Browsers.end(), [&](auto& b) { return b.ID == id; });
  return it == c.Browsers.end() ? nullptr : &*it;
}

}  // namespace

bool isProfileDir(const std::string& dir) {
  static const std::regex re(
      "^(Default|Profile [0-9]{1,4}|Guest Profile|[A-Za-z0-9][A-Za-z0-9 _.\\-]{0,63})$");
  return std::regex_match(dir, re);
}

std::vector<std::string> releaseExit(splitConfig& c, const std::string& exitID) {
  splitExit* e = exitOf(c, exitID);
  if (e == nullptr || !e->Enabled) return {};
  const bool used =
      std::any_of(c.Bindings.begin(), c.Bindings.end(),
                  [&](auto& b) { return b.Exit == exitID; }) ||
      std::any_of(c.Browsers.begin(), c.Browsers.end(), [&](auto& b) { return b.Exit == exitID; });
  if (used) return {};
  e->Enabled = false;
  return {exitID};
}

status splitMgr::setOrder(const std::vector<std::string>& order) {
  std::set<std::string> seen;
  for (const auto& dir : order) {
    if (!isProfileDir(dir) || !seen.insert(dir).second) return error("参数无效");
  }
  std::lock_guard lk(mu_);
  return mutate([&](splitConfig& c) -> status {
    c.Order = order;
    return {};
  });
}

status splitMgr::deleteExit(const std::string& id) {
  const auto names = profileNames();
  std::lock_guard lk(mu_);
  auto st = mutate([&](splitConfig& c) -> status {
    if (auto users = exitUsers(c, id, names); !users.empty()) {
      return error(joined(users) + " 还在用这个出口，请先给它换一个");
    }
    if (std::erase_if(c.Exits, [&](auto& e) { return e.ID == id; }) == 0) {
      return error("这个出口已经不存在了");
    }
    return {};
  });
  if (st) dropExits();
  return st;
}

status splitMgr::deleteLanding(const std::string& id) {
  const auto names = profileNames();
  std::lock_guard lk(mu_);
  auto st = mutate([&](splitConfig& c) -> status {
    if (auto users = c.landingUsers(id, names); !users.empty()) {
      return error(joined(users) + " 还在用这个住宅 IP，请先给它换一个");
    }
    if (std::erase_if(c.Landings, [&](auto& l) { return l.ID == id; }) == 0) {
      return error("这个住宅 IP 已经不存在了");
    }
    std::erase_if(c.Exits, [&](auto& e) { return e.Landing == id; });
    return {};
  });
  if (st) dropExits();
  return st;
}

status splitMgr::setExit(const std::string& id, std::optional<bool> enabled) {
  std::lock_guard lk(mu_);
  const splitExit* e = cfg_.findExit(id);
  if (e == nullptr) return error("这个出口已经不存在了");
  if (enabled && *enabled != e->Enabled) {
    auto st = mutate([&](splitConfig& c) -> status {
      exitOf(c, id)->Enabled = *enabled;
      return {};
    });
    if (!st) return st;
  }
  restartExits({id});
  return {};
}

status splitMgr::saveBrowser(const std::string& id, const std::string& name,
                             const std::string& exitID) {
  std::lock_guard lk(mu_);
  std::vector<std::string> restart;
  auto st = mutate([&](splitConfig& c) -> status {
    if (c.findExit(exitID) == nullptr) return error("请选择出口");
    if (!id.empty()) {
      splitBrowser* b = browserOf(c, id);
      if (b == nullptr) return error("这个独立环境已经不存在了");
      if (brs_.running(id) && b->Exit != exitID) return error("请先关闭这个独立环境再换出口");
      const std::string before = b->Exit;
      b->Exit = exitID;
      restart = releaseExit(c, before);
      return {};
    }
    std::string wanted = trimmed(name);
    if (wanted.empty()) {
      wanted = uniqueName("独立环境", [&](const std::string& n) { return c.browserNameTaken(n); });
    }
    auto clean = cleanName(wanted, 24);
    if (!clean) return clean.err();
    if (c.browserNameTaken(*clean)) return error("已经有一个叫「" + *clean + "」的独立环境了");
    c.Browsers.push_back({platform::randomHex(4), *clean, exitID});
    return {};
  });
  if (st) restartExits(restart);
  return st;
}

status splitMgr::deleteBrowser(const std::string& id, bool removeFolder) {
  if (!isBrowserID(id)) return error("参数无效");
  {
    std::lock_guard lk(mu_);
    if (brs_.running(id)) return error("请先关闭这个独立环境");
    std::vector<std::string> restart;
    auto st = mutate([&](splitConfig& c) -> status {
      splitBrowser* b = browserOf(c, id);
      if (b == nullptr) return error("这个独立环境已经不存在了");
      const std::string exitID = b->Exit;
      std::erase_if(c.Browsers, [&](auto& x) { return x.ID == id; });
      restart = releaseExit(c, exitID);
      return {};
    });
    if (!st) return st;
    restartExits(restart);
  }
  if (removeFolder) {
    std::error_code ignored;
    std::filesystem::remove_all(browserFolder(id), ignored);
  }
  return {};
}

}  // namespace tolm::split
