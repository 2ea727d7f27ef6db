#include "onboarding/alias.h"

#include "base/text.h"
#include "onboarding/sshconf.h"
#include "platform/platform.h"

namespace tolm::onboarding {

namespace {

// The next code point of UTF-8 text at `i` (advancing it); U+FFFD for a bad byte.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (n == 0) {
    ++i;
    return c;
  }
  if (n < 0 || i + n >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += n + 1;
  return cp;
}

bool isSpace(char32_t c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trimHyphens(std::string s) {
  const std::size_t a = s.find_first_not_of('-');
  if (a == std::string::npos) return "";
  const std::size_t b = s.find_last_not_of('-');
  return s.substr(a, b - a + 1);
}

}  // namespace

std::vector<std::string> configPatterns(const std::string& path) {
  std::vector<sshBlock> blocks;
  parseSSHConfig(path, std::filesystem::path(path).parent_path(), 0, blocks);
  std::vector<std::string> out;
  for (const sshBlock& b : blocks) out.insert(out.end(), b.patterns.begin(), b.patterns.end());
  return out;
}

bool aliasTaken(std::string_view alias, const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns) {
    if (p.starts_with('!') || p == "*") continue;
    if (matchesPatterns({p}, alias)) return true;
  }
  return false;
}

std::string aliasBase(std::string_view name, std::string_view host) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = nextCodePoint(name, i);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '-' || c == '.' || c == '_' || isSpace(c)) {
      if (!out.empty() && out.back() != '-') out.push_back('-');
    }
  }
  out = trimHyphens(std::move(out));
  if (out.size() > 24) out = trimHyphens(out.substr(0, 24));
  if (!out.empty()) return out;
  std::string h = lowerAscii(host);
  for (char& c : h) {
    if (c == '.' || c == ':') c = '-';
  }
  std::string fallback = "vps-" + trimHyphens(std::move(h));
  if (fallback.size() > 40) fallback.resize(40);
  return fallback;
}

std::string uniqueAlias(std::string_view base, const std::vector<std::string>& patterns) {
  if (!aliasTaken(base, patterns)) return std::string(base);
  for (int n = 2; n <= 99; ++n) {
    std::string candidate = std::string(base) + "-" + std::to_string(n);
    if (!aliasTaken(candidate, patterns)) return candidate;
  }
  return "tolmvps-" + platform::randomHex(4);
}

std::string sameServer(const std::string& path, std::string_view host, int port,
                       std::string_view user) {
  const std::string want = lowerAscii(host);
  for (const sshHost& h : loadSSHHosts(path)) {
    std::string_view name = h.Hostname;
    while (!name.empty() && (name.front() == '[' || name.front() == ']')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '[' || name.back() == ']')) name.remove_suffix(1);
    if (lowerAscii(name) == want && h.Port == port && h.User == user) return h.Alias;
  }
  return "";
}

}  // namespace tolm::onboarding
