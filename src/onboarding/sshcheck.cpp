// What the system ssh makes of the configuration for a new alias.
#include "base/limitedbuf.h"
#include "base/text.h"
#include "onboarding/addmgr.h"
#include "onboarding/userr.h"
#include "platform/platform.h"

namespace tolm::onboarding {

namespace {

using namespace std::chrono_literals;

std::string firstOf(const std::map<std::string, std::vector<std::string>>& g, const char* key) {
  auto it = g.find(key);
  return it == g.end() || it->second.empty() ? std::string() : it->second.front();
}

// The file name of a path as Windows and POSIX spell it alike.
std::string fileName(std::string_view path) {
  std::string p = lowerAscii(replaceAll(path, "/", "\\"));
  if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
  const std::size_t slash = p.rfind('\\');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

result<std::map<std::string, std::vector<std::string>>> addMgr::sshG(
    const stopSignal& stop, const std::string& alias) const {
  result<std::string> ssh = sshPath_();
  if (!ssh) return ssh.err();
  auto errOut = std::make_shared<limitedBuf>();
  platform::command cmd = platform::hiddenCmd(stop.childFor(15s), *ssh, sshOpts({"-G", alias}));
  cmd.out = platform::outputTo::captured();
  cmd.err = platform::outputTo::toBuffer(errOut);
  result<platform::child> c = platform::start(std::move(cmd));
  if (!c) return c.err();
  const int code = c->wait();
  if (code != 0) {
    const std::string why(trimSpace(errOut->string()));
    return error("ssh -G 失败（" + std::to_string(code) + "）" + (why.empty() ? "" : "：" + why));
  }
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& raw : splitOn(c->output(), '\n')) {
    const std::string_view line = trimSpace(raw);
    if (line.empty()) continue;
    const std::size_t blank = line.find_first_of(" \t");
    const std::string key(line.substr(0, blank));
    const std::string_view value =
        blank == std::string_view::npos ? std::string_view() : trimSpace(line.substr(blank));
    out[key].emplace_back(value);
  }
  return out;
}

status addMgr::checkConfig(const stopSignal& stop, const std::string& alias, const pendingSrv& srv,
                           const std::string& keyPath) const {
  result<std::map<std::string, std::vector<std::string>>> g = sshG(stop, alias);
  if (!g) {
    return userErr("系统的 ssh 读不了 ~/.ssh/config",
                   "请在终端（PowerShell）里执行 ssh -G " + alias +
                       " 看看报什么错（多半是 config 里有写错的行）。");
  }
  std::vector<std::string> diffs;
  std::string host = firstOf(*g, "hostname");
  std::string_view bare = host;
  while (bare.starts_with('[')) bare.remove_prefix(1);
  while (bare.ends_with(']')) bare.remove_suffix(1);
  if (lowerAscii(bare) != lowerAscii(srv.in.Host)) diffs.push_back("HostName 变成了 " + host);
  if (const std::string port = firstOf(*g, "port"); port != std::to_string(srv.in.Port)) {
    diffs.push_back("Port 变成了 " + port);
  }
  if (const std::string user = firstOf(*g, "user"); user != srv.in.User) {
    diffs.push_back("User 变成了 " + user);
  }
  for (const char* key : {"proxyjump", "proxycommand"}) {
    const std::string v = firstOf(*g, key);
    if (!v.empty() && lowerAscii(v) != "none") diffs.push_back(std::string(key) + " " + v);
  }
  bool ours = false;
  if (auto it = g->find("identityfile"); it != g->end()) {
    for (const std::string& f : it->second) ours = ours || fileName(f) == fileName(keyPath);
  }
  if (!ours) diffs.push_back("没有用上新生成的私钥");
  if (diffs.empty()) return {};
  return userErr("~/.ssh/config 里已有的设置盖过了新写的这一段（" + joinStrings(diffs, "，") + "）",
                 "多半是文件开头（第一个 Host 之前）或 Include "
                 "进来的文件里有对所有主机生效的设置。请把那些设置挪到 Host * 段里，再接入一次。");
}

}  // namespace tolm::onboarding
