// Folders, value lookup and the host list.
#include "base/text.h"
#include "platform/platform.h"
#include "ssh/config.h"
#include "ssh/path.h"

namespace tolm::ssh {

void to_json(json& j, const sshHost& h) {
  j = json{{"alias", h.Alias},
           {"hostname", h.Hostname},
           {"port", h.Port},
           {"user", h.User},
           {"identity", h.Identity}};
}

void to_json(json& j, const keyResult& k) {
  j = json{{"path", k.Path}, {"key", k.Key}, {"encrypted", k.Encrypted}};
}

namespace {

// The home folder with `/` separators, like every path here.
std::string homeText() {
  return platform::genericUtf8(platform::homeDir());
}

}  // namespace

std::string sshDir() {
  const std::string home = homeText();
  return home.empty() ? std::string() : joinPath(home, ".ssh");
}

std::string sshConfigPath() {
  return joinPath(sshDir(), "config");
}

std::string first(std::string_view host, std::string_view keyword,
                  const std::vector<sshBlock>& blocks) {
  const std::string key(keyword);
  for (const sshBlock& b : blocks) {
    auto it = b.opts.find(key);
    if (it == b.opts.end() || it->second.empty()) continue;
    if (matchesPatterns(b.patterns, host)) return it->second.front();
  }
  return "";
}

std::string expandHome(std::string_view path) {
  const std::string home = homeText();
  if (path == "~") return home;
  if (path.starts_with("~/") || path.starts_with("~\\")) return joinPath(home, path.substr(2));
  return replaceAll(replaceAll(path, "%d", home), "${HOME}", home);
}

std::string resolveIdentity(std::string_view path) {
  if (path.empty()) return "";
  std::string p = expandHome(path);
  if (!isAbsolutePath(p)) p = joinPath(sshDir(), p);
  return cleanPath(p);
}

std::vector<sshHost> loadSSHHosts(const fs::path& path) {
  std::vector<sshBlock> blocks;
  parseSSHConfig(path, path.parent_path(), 0, blocks);
  return hostsFromBlocks(blocks);
}

std::vector<sshHost> hostsFromBlocks(const std::vector<sshBlock>& blocks) {
  std::vector<sshHost> hosts;
  std::set<std::string> seen;
  for (const sshBlock& b : blocks) {
    for (const std::string& alias : b.patterns) {
      if (alias.find_first_of("*?!") != std::string::npos) continue;
      if (!seen.insert(lowerAscii(alias)).second) continue;
      // Hosts behind a jump or a proxy command cannot be reached directly.
      if (!first(alias, "proxyjump", blocks).empty() ||
          !first(alias, "proxycommand", blocks).empty()) {
        continue;
      }
      sshHost h;
      h.Alias = alias;
      std::string name = first(alias, "hostname", blocks);
      h.Hostname = replaceAll(name.empty() ? alias : name, "%h", alias);
      h.User = first(alias, "user", blocks);
      if (h.User.empty()) h.User = "root";
      long long port = 0;
      h.Port = parseInt(first(alias, "port", blocks), 1, 65535, port) ? static_cast<int>(port) : 22;
      h.Identity = resolveIdentity(first(alias, "identityfile", blocks));
      hosts.push_back(std::move(h));
    }
  }
  return hosts;
}

}  // namespace tolm::ssh
