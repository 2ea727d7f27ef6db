/*
 * Picks an SSH alias that no existing Host pattern claims and looks up a server that is already
 * configured. configPatterns gathers the patterns, aliasBase derives a readable candidate from the
 * name or host, and uniqueAlias numbers that candidate until aliasTaken lets it pass.
 */
#include "onboarding/alias.h"

#include "base/text.h"
#include "base/utf8.h"
#include "platform/platform.h"
#include "ssh/config.h"

namespace tolm::onboarding {

namespace {

std::string trimHyphens(std::string s) {
  const std::size_t a = s.find_first_not_of('-');
  if (a == std::string::npos) return "";
  const std::size_t b = s.find_last_not_of('-');
  return s.substr(a, b - a + 1);
}

}  // namespace

std::vector<std::string> configPatterns(const std::string& path) {
  std::vector<ssh::sshBlock> blocks;
  const std::filesystem::path file = platform::fromUtf8(path);
  ssh::parseSSHConfig(file, file.parent_path(), 0, blocks);
  std::vector<std::string> out;
  for (const ssh::sshBlock& b : blocks) out.insert(out.end(), b.patterns.begin(), b.patterns.end());
  return out;
}

bool aliasTaken(std::string_view alias, const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns) {
    // A bare "*" matches every name, so counting it would leave no alias free.
    if (p.starts_with('!') || p == "*") continue;
    // Patterns are tested one at a time, so a wildcard claims the names it matches even when a
    // negated pattern stands beside it.
    if (ssh::matchesPatterns({p}, alias)) return true;
  }
  return false;
}

std::string aliasBase(std::string_view name, std::string_view host) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const rune r = runeAt(name, i);
    const char32_t c = r.cp;
    i += r.len;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '-' || c == '.' || c == '_' || isSpaceRune(c)) {
      // A separator is dropped at the start or after another one: "My  VPS_01" gives "my-vps-01".
      // Characters outside these branches vanish without leaving a hyphen.
      if (!out.empty() && out.back() != '-') out.push_back('-');
    }
  }
  out = trimHyphens(std::move(out));
  // The cut can fall right after a separator, so the end is trimmed again.
  if (out.size() > 24) out = trimHyphens(out.substr(0, 24));
  if (!out.empty()) return out;
  std::string h = lowerAscii(host);
  for (char& c : h) {
    if (c == '.' || c == ':') c = '-';
  }
  // For the host "::1" the colons become "--1", the trim leaves "1", and the result is "vps-1".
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
  // Reached when the base and its 98 numbered forms are all claimed; this name is not checked
  // against the patterns.
  return "tolmvps-" + platform::randomHex(4);
}

std::string sameServer(const std::string& path, std::string_view host, int port,
                       std::string_view user) {
  const std::string want = lowerAscii(host);
  for (const ssh::sshHost& h : ssh::loadSSHHosts(platform::fromUtf8(path))) {
    // Brackets are stripped from the configured name only, so the host passed in must come without
    // them.
    std::string_view name = h.Hostname;
    while (!name.empty() && (name.front() == '[' || name.front() == ']')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '[' || name.back() == ']')) name.remove_suffix(1);
    if (lowerAscii(name) == want && h.Port == port && h.User == user) return h.Alias;
  }
  return "";
}

}  // namespace tolm::onboarding
