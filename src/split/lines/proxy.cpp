// The parsers of pasted proxy lines.
#include "split/lines/proxy.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/text.h"
#include "split/config/addr.h"

namespace tolm::split {
namespace {

constexpr std::size_t kMaxCredential = 255;

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

bool alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// "^[A-Za-z0-9]([A-Za-z0-9.\-]{0,251}[A-Za-z0-9])?$", by hand: pasted lines
// may be long, and a backtracking matcher recurses per character.
bool hostNameOK(std::string_view h) {
  if (h.empty() || h.size() > 253 || !alnum(h.front()) || !alnum(h.back())) return false;
  return std::all_of(h.begin(), h.end(), [](char c) { return alnum(c) || c == '.' || c == '-'; });
}

// The colon form "^(\[[^\]]+\]|[^:@\s\[\]]+):(\d+):([^:]*):(.*)$": host,
// port, user and password, the password holding anything.
struct colonFields {
  std::string_view host, port, user, pass;
};

std::optional<colonFields> matchColonForm(std::string_view s) {
  colonFields f;
  std::size_t i = 0;
  if (!s.empty() && s.front() == '[') {
    const auto close = s.find(']');
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    i = close + 1;
  } else {
    while (i < s.size() &&
           std::string_view(":@ \t\n\f\r\v[]").find(s[i]) == std::string_view::npos) {
      ++i;
    }
    if (i == 0) return std::nullopt;
  }
  f.host = s.substr(0, i);
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  const std::size_t portAt = ++i;
  while (i < s.size() && digit(s[i])) ++i;
  if (i == portAt || i >= s.size() || s[i] != ':') return std::nullopt;
  f.port = s.substr(portAt, i - portAt);
  const std::size_t userAt = ++i;
  const auto colon = s.find(':', userAt);
  if (colon == std::string_view::npos) return std::nullopt;
  f.user = s.substr(userAt, colon - userAt);
  f.pass = s.substr(colon + 1);
  return f;
}

// Go's net.SplitHostPort for a text that begins with "[".
bool splitBracketed(std::string_view text, std::string& host, std::string& port) {
  const auto close = text.find(']');
  if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
    return false;
  }
  host = std::string(text.substr(1, close - 1));
  port = std::string(text.substr(close + 2));
  if (contains(host, "[") || contains(port, "[") || contains(port, "]")) return false;
  return true;
}

// %XX escapes decoded; nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    const int hi = i + 1 < s.size() ? hex(s[i + 1]) : -1;
    const int lo = i + 2 < s.size() ? hex(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string decodedOrAsWritten(std::string_view s) {
  return percentDecode(s).value_or(std::string(s));
}

result<proxyLine> withCredentials(const hostPort& at, std::string user, std::string pass) {
  if (user.empty() && !pass.empty()) return error("缺少用户名");
  if (!user.empty() && pass.empty()) return error("只有用户名，缺少密码");
  if (user.size() > kMaxCredential || pass.size() > kMaxCredential) {
    return error("用户名或密码太长");
  }
  proxyLine p;
  p.Host = at.host;
  p.Port = at.port;
  p.User = std::move(user);
  p.Pass = std::move(pass);
  return p;
}

}  // namespace

result<hostPort> proxyHostPort(std::string_view text) {
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    if (!splitBracketed(text, host, port) || !parseIP(host)) return error("地址不对");
  } else {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return error("缺少端口，应为「地址:端口:用户名:密码」");
    if (parseIP(text)) return error("IPv6 地址要加方括号，例如 [2001:db8::1]:1080");
    host = std::string(text.substr(0, colon));
    port = std::string(text.substr(colon + 1));
    if (!parseIP(host) && !hostNameOK(host)) return error("地址不对，应为 IP 或域名");
  }
  const bool digits = !port.empty() && std::all_of(port.begin(), port.end(), digit);
  long long n = 0;
  if (!digits || !parseInt(port, 1, 65535, n)) return error("端口不对，应为 1–65535 的数字");
  return hostPort{std::move(host), static_cast<int>(n)};
}

result<proxyLine> parseProxyLine(std::string_view line) {
  std::string_view rest = line;
  bool scheme = false;
  if (const auto sep = rest.find("://"); sep != std::string_view::npos) {
    const std::string name = lowerAscii(rest.substr(0, sep));
    if (name == "http" || name == "https") return error("这是 HTTP 代理，只支持 SOCKS5");
    if (name != "socks" && name != "socks5" && name != "socks5h") {
      return error("开头不认识，只支持 socks5://");
    }
    scheme = true;
    rest.remove_prefix(sep + 3);
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  }
  if (rest.find_first_of(" \t") != std::string_view::npos) {
    return error("中间有空格，一行只放一个，用冒号隔开");
  }

  const std::optional<colonFields> m = matchColonForm(rest);
  const auto at = rest.rfind('@');
  std::optional<result<hostPort>> afterAt;
  if (at != std::string_view::npos) afterAt = proxyHostPort(rest.substr(at + 1));

  if (m) {
    const std::string host(m->host);
    const bool atFormWins = afterAt && afterAt->ok() && !contains(host, ".") && host.front() != '[';
    if (!atFormWins) {
      auto hp = proxyHostPort(host + ":" + std::string(m->port));
      if (!hp) return hp.err();
      return withCredentials(*hp, std::string(m->user), std::string(m->pass));
    }
  }
  if (!afterAt) {
    auto hp = proxyHostPort(rest);
    if (!hp) {
      if (std::count(rest.begin(), rest.end(), ':') == 2) return error("只有用户名，缺少密码");
      return hp.err();
    }
    return withCredentials(*hp, "", "");
  }
  if (!afterAt->ok()) return afterAt->err();
  const std::string_view cred = rest.substr(0, at);
  const auto colon = cred.find(':');
  if (colon == std::string_view::npos) return error("只有用户名，缺少密码");
  std::string user(cred.substr(0, colon));
  std::string pass(cred.substr(colon + 1));
  if (scheme) {
    user = decodedOrAsWritten(user);
    pass = decodedOrAsWritten(pass);
  }
  return withCredentials(**afterAt, std::move(user), std::move(pass));
}

parsedProxies parseProxyLines(std::string_view text) {
  parsedProxies out;
  std::set<std::string> seen;
  const std::vector<std::string> pieces = splitOn(stripBOM(text), '\n');
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    const std::string_view line = trimSpace(pieces[i]);
    if (line.empty() || line.front() == '#') continue;
    if (out.ok.size() + out.bad.size() >= kMaxProxyLines) {
      out.bad.push_back({number, "一次最多 50 行，后面的请分批粘贴"});
      break;
    }
    auto p = parseProxyLine(line);
    if (!p) {
      out.bad.push_back({number, p.err().message});
      continue;
    }
    const std::string key = lowerAscii(p->Host) + "|" + std::to_string(p->Port) + "|" + p->User;
    if (!seen.insert(key).second) continue;
    p->Line = number;
    out.ok.push_back(std::move(*p));
  }
  return out;
}

}  // namespace tolm::split
