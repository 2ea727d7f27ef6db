// The far side of the panel's browser tests (views.test.mjs): the real
// stand-in panel watching a real sshd, both in a private mount and network
// namespace, with ~/.ssh/config naming the server as the system ssh sees it.
// A browser joins the network namespace only (/proc/<pid>/ns/net).
//
//   views_harness --root DIR
//     prints one JSON line once the panel has readings, latency, an alert
//     rule and an opened alert; then answers each command on stdin with one
//     JSON line:
//       consoles   the number of console ssh processes the panel runs
//       refusals   the status of console upgrades that must be refused
//       kill-panel the panel ends by SIGKILL, without a word to its children
//       new-rule   one more "offline for a minute" rule, which the gone
//                  server breaks at once: a new alert
//       quit
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "fixtures/curl.h"
#include "fixtures/ports.h"
#include "fixtures/private_namespace.h"
#include "fixtures/process.h"
#include "fixtures/sshd_server.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "platform/platform.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void reply(const json& j) {
  std::cout << jsonCompact(j) << std::endl;
}

// The alias of the fixture's sshd, and one whose server has gone.
const std::string kGoneAlias = "tolm-gone";

pid_t parentOf(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return -1;
  return static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));  // ") S PPID"
}

class harness {
 public:
  explicit harness(fs::path root) : root_(std::move(root)) {}

  bool start() {
    if (auto ok = sshd_.start(); !ok) return failed(std::string("sshd: ") + ok.message());
    std::string conf = readFile(sshd_.sshConfig());
    conf += "Host " + kGoneAlias + "\n  HostName 127.0.0.1\n  Port " + std::to_string(freePort()) +
            "\n";
    if (!writeFile(sshd_.home() / ".ssh" / "config", conf))
      return failed("cannot write ~/.ssh/config");
    port_ = freePort();
    key_ = platform::randomHex(32);
    fs::create_directories(root_);
    writeFile(root_ / "desktop-key", key_ + "\n");
    panel_ = Child({TOLMVPS_PATH, "server", "-addr", "127.0.0.1:" + std::to_string(port_), "-db",
                    (root_ / "tolm.db").string(), "-ssh-monitor", "-tunnels", "-desktop-key-file",
                    (root_ / "desktop-key").string()},
                   {.log = root_ / "panel.log", .env = {"HOME=" + sshd_.home().string()}});
    if (!panel_.started()) return failed(panel_.startError());
    if (!waitForPort(port_, 20s, &panel_))
      return failed("the panel did not listen: " + panel_.log());
    if (!login()) return failed("desktop login failed: " + panel_.log());
    for (const auto& [alias, name] : {std::pair{SshdServer::alias(), std::string("东京一号")},
                                      std::pair{kGoneAlias, std::string("旧服务器")}}) {
      if (post("/api/admin/ssh/monitor", {{"alias", alias}, {"name", name}, {"record", false}}) !=
          200)
        return failed("monitor " + alias + ": " + panel_.log());
    }
    if (post("/api/admin/settings/save", {{"interval", 2}}) != 200) return failed("settings");
    for (const json& rule : {json{{"kind", "offline"}, {"minutes", 1}},
                             json{{"kind", "cpu"}, {"threshold", 95}, {"minutes", 5}}}) {
      if (post("/api/admin/alerts/add", rule) != 200) return failed("alert rule " + rule.dump());
    }
    // Readings and latency for the live server, and the gone one's alert,
    // which opens once it has been offline for the rule's minute.
    bool ready = eventually(
        [&] {
          json o = get("/api/admin/overview");
          json a = get("/api/admin/alerts");
          bool live = false;
          for (const json& s : o.value("servers", json::array()))
            if (s.value("alias", "") == SshdServer::alias() && s.value("online", false) &&
                s["spark"].is_object() && s["spark"]["t"].size() >= 3 && s["last"].is_object() &&
                !s["last"]["ping"].is_null())
              live = true;
          return live && !a.value("events", json::array()).empty();
        },
        150s);
    if (!ready) return failed("no readings or alert in time: " + panel_.log());
    reply({{"url", "http://127.0.0.1:" + std::to_string(port_)},
           {"key", key_},
           {"alias", SshdServer::alias()},
           {"gone", kGoneAlias},
           {"netns", "/proc/" + std::to_string(::getpid()) + "/ns/net"}});
    return true;
  }

  // One command; false for "quit".
  bool command(const std::string& cmd) {
    if (cmd == "quit") return false;
    if (cmd == "consoles") {
      // The panel's own children only: other tests on this machine may run
      // ssh to an alias of the same name.
      int n = 0;
      for (pid_t pid : processesWith(SshdServer::alias())) {
        std::vector<std::string> argv = commandLine(pid);
        if (argv.size() == 3 && argv[1] == "--" && parentOf(pid) == panel_.pid()) ++n;
      }
      reply({{"consoles", n}});
    } else if (cmd == "refusals") {
      std::string origin = "http://127.0.0.1:" + std::to_string(port_);
      reply({{"no_session", upgrade(SshdServer::alias(), "", origin)},
             {"other_origin", upgrade(SshdServer::alias(), cookie_, "http://evil.example")},
             {"no_origin", upgrade(SshdServer::alias(), cookie_, "")},
             {"unknown_alias", upgrade("-oProxyCommand=sh", cookie_, origin)},
             {"forged_cookie", upgrade(SshdServer::alias(), "tolm_session=00", origin)}});
    } else if (cmd == "kill-panel") {
      ::kill(panel_.pid(), SIGKILL);
      reply({{"status", panel_.waitExit(10s).value_or(-1)}});
    } else if (cmd == "new-rule") {
      reply({{"status", post("/api/admin/alerts/add", {{"kind", "offline"}, {"minutes", 1}})}});
    } else {
      reply({{"error", "unknown command " + cmd}});
    }
    return true;
  }

 private:
  bool failed(const std::string& why) {
    reply({{"error", why}});
    return false;
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  bool login() {
    RunResult r = curl({"-i", "-H", "Content-Type: application/json", "--data-binary",
                        jsonCompact(json{{"key", key_}}), url("/api/auth/desktop")});
    auto at = r.out.find("tolm_session=");
    if (!r.ok() || at == std::string::npos) return false;
    cookie_ = r.out.substr(at, r.out.find(';', at) - at);
    return true;
  }
  int post(const std::string& path, const json& body) {
    RunResult r =
        curl({"-o", "/dev/null", "-w", "%{http_code}", "-H", "Cookie: " + cookie_, "-H",
              "Content-Type: application/json", "--data-binary", jsonCompact(body), url(path)});
    return r.ok() ? std::atoi(r.out.c_str()) : 0;
  }
  json get(const std::string& path) {
    RunResult r = curl({"-H", "Cookie: " + cookie_, url(path)});
    auto j = parseJson(r.out);
    return j && j->is_object() ? *j : json::object();
  }
  // The HTTP status that a WebSocket upgrade to the console gets.
  int upgrade(const std::string& alias, const std::string& cookie, const std::string& origin) {
    std::vector<std::string> args = {"-s",
                                     "-o",
                                     "/dev/null",
                                     "-w",
                                     "%{http_code}",
                                     "--max-time",
                                     "10",
                                     "-H",
                                     "Connection: Upgrade",
                                     "-H",
                                     "Upgrade: websocket",
                                     "-H",
                                     "Sec-WebSocket-Version: 13",
                                     "-H",
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
    if (!cookie.empty()) args.insert(args.end(), {"-H", "Cookie: " + cookie});
    if (!origin.empty()) args.insert(args.end(), {"-H", "Origin: " + origin});
    args.push_back(url("/api/admin/console?alias=" + alias));
    RunResult r = curl(args, 15s);
    return std::atoi(r.out.c_str());
  }

  fs::path root_;
  SshdServer sshd_;
  Child panel_;
  std::uint16_t port_ = 0;
  std::string key_;
  std::string cookie_;
};

int harnessMain(int argc, char** argv) {
  fs::path root;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--root") root = argv[i + 1];
  if (root.empty()) {
    reply({{"error", "usage: views_harness --root DIR"}});
    return 2;
  }
  std::string why;
  if (!enterPrivateNamespace(why)) {
    reply({{"error", "cannot enter a private namespace (needs root): " + why}});
    return 1;
  }
  harness h(root);
  if (!h.start()) return 1;
  std::string line;
  while (std::getline(std::cin, line))
    if (!h.command(line)) break;
  return 0;
}

}  // namespace
}  // namespace tolm::testing

int main(int argc, char** argv) {
  return tolm::testing::harnessMain(argc, argv);
}
