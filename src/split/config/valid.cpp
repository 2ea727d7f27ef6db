#include "split/config/valid.h"

#include <algorithm>
#include <set>

#include "base/text.h"
#include "split/config/addr.h"
#include "split/config/names.h"

namespace tolm::split {
namespace {

constexpr std::size_t kMaxSocksField = 255;

bool isAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// An SSH destination: a letter, digit or underscore, then up to 127 of those,
// dots, at signs, colons or hyphens. A leading hyphen would read as an option.
bool validHost(std::string_view h) {
  if (h.empty() || h.size() > 128 || !(isAlnum(h[0]) || h[0] == '_')) return false;
  return std::all_of(h.begin() + 1, h.end(), [](char c) {
    return isAlnum(c) || c == '_' || c == '.' || c == '@' || c == ':' || c == '-';
  });
}

// A host name of 1 to 253 letters, digits, dots and hyphens that begins and
// ends with a letter or digit.
bool validHostName(std::string_view h) {
  if (h.empty() || h.size() > 253 || !isAlnum(h.front()) || !isAlnum(h.back())) return false;
  return std::all_of(h.begin(), h.end(), [](char c) { return isAlnum(c) || c == '.' || c == '-'; });
}

std::string_view stripBrackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return s;
}

}  // namespace

result<splitExit> validateExit(const splitConfig& c, splitExit e) {
  auto name = cleanName(e.Name, kNameMax);
  if (!name) return name.err();
  e.Name = std::move(*name);
  e.Host = std::string(trimSpace(e.Host));
  if (!validHost(e.Host)) return error("请选择线路");
  auto expect = parseExpect(joinStrings(e.Expect, ","));
  if (!expect) return expect.err();
  e.Expect = std::move(*expect);
  if (!e.Landing.empty() && c.findLanding(e.Landing) == nullptr) {
    return error("这个住宅 IP 已经不存在了，请重新选择");
  }
  if (!e.ID.empty()) {
    const splitExit* stored = c.findExit(e.ID);
    if (stored == nullptr) return error("这个出口已经不存在了，请刷新");
    e.Port = stored->Port;
  } else {
    e.Port = 0;
    e.Enabled = true;
  }
  for (const splitExit& other : c.Exits) {
    if (other.ID != e.ID && sameName(other.Name, e.Name)) {
      return error("已经有一个叫「" + e.Name + "」的出口了");
    }
  }
  return e;
}

result<splitLanding> validateLanding(const splitConfig& c, std::string_view id,
                                     std::string_view name, std::string_view addr, int port,
                                     std::string_view user, std::string_view password) {
  splitLanding l;
  l.ID = std::string(id);
  auto cleaned = cleanName(name, kNameMax);
  if (!cleaned) return cleaned.err();
  l.Name = std::move(*cleaned);
  l.Addr = std::string(stripBrackets(trimSpace(addr)));
  l.User = std::string(trimSpace(user));
  if (!parseIP(l.Addr) && !validHostName(l.Addr)) {
    return error("地址只填 IP 或域名，不要带 socks5:// 和端口");
  }
  if (port < 1 || port > 65535) return error("端口应在 1–65535 之间");
  l.Port = port;
  if (l.User.size() > kMaxSocksField || password.size() > kMaxSocksField) {
    return error("用户名和密码最长 255 字节");
  }
  if (!l.ID.empty()) {
    const splitLanding* stored = c.findLanding(l.ID);
    if (stored == nullptr) return error("这个住宅 IP 已经不存在了，请刷新");
    l.PassEnc = stored->PassEnc;
  }
  if (l.User.empty()) {
    if (!password.empty()) return error("填了密码就要填用户名");
    l.PassEnc.clear();
  } else if (password.empty() && l.PassEnc.empty()) {
    return error("请填写密码");
  }
  for (const splitLanding& other : c.Landings) {
    if (other.ID != l.ID && sameName(other.Name, l.Name)) {
      return error("已经有一个叫「" + l.Name + "」的住宅 IP 了");
    }
  }
  return l;
}

result<int> pickPort(const splitConfig& c, const std::function<bool(int)>& free) {
  std::set<int> held;
  for (const splitExit& e : c.Exits) held.insert(e.Port);
  for (int port = kGatePortFirst; port <= kGatePortLast; ++port) {
    if (!held.contains(port) && free(port)) return port;
  }
  return error("本机端口 " + std::to_string(kGatePortFirst) + "–" + std::to_string(kGatePortLast) +
               " 都被占用了");
}

}  // namespace tolm::split
