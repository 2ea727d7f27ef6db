// The far side of the routing extension for the browser tests (tests/pages):
// real exit runners, each with its gate on a loopback port, against a real
// sshd in a private mount and network namespace; the extension folder
// written by writeExtension; and two web servers whose names only the exit
// side can resolve (this namespace's /etc/hosts), so that a page that loads
// came through the exit. A browser joins the network namespace only
// (/proc/<pid>/ns/net), so it shares the loopback but not the names.
//
//   exit_harness --root DIR [--exits 1|2]
//     prints one JSON line once every exit is "ok", then answers each command
//     on stdin with one JSON line once its state is reached:
//       status          the exits, the hellos, the page server's connections
//       cut             sshd stops (the forward drops); waits for "retry"
//       mismatch        the first exit expects another IP; waits for "mismatch"
//       stop            the first exit's runner closes, freeing its port
//       restore         sshd up, the first exit as it was; waits for "ok"
//       bind ID         the profile bound to exit ID; config.json rewritten
//       off             the profile unbound; config.json rewritten
//       exit-id ID      config.json naming exit ID with the bound exit's port
//       quit
//   exit_harness --write-only --root DIR --port N
//     writes the folder for an exit on port N and prints its path.
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "fixtures/https_server.h"
#include "fixtures/ports.h"
#include "fixtures/private_namespace.h"
#include "fixtures/scoped_env.h"
#include "fixtures/services_env.h"
#include "fixtures/sshd_server.h"
#include "fixtures/temp_dir.h"
#include "split/chrome/extwrite.h"
#include "split/exit/runner.h"
#include "split/exit_site.h"
#include "split/runner_doubles.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using tolm::testing::HttpsOptions;
using tolm::testing::HttpsServer;
using tolm::testing::ScopedEnv;
using tolm::testing::SshdServer;
using tolm::testing::TempDir;

constexpr auto kBound = 60s;
const std::string kSiteName = "exit-only.test";
const std::string kIPName = "ip.exit-only.test";
const chromeProfile kProfile{.Dir = "Default", .Name = "测试"};

// Every status the runners recorded, in order, so that a command waits for a
// state reached after it began.
class recorder : public testing::statusLog {
 public:
  std::size_t mark() { return count(); }
  // True once exit `id` recorded `state` at or after `from`.
  bool waitFor(std::size_t from, const std::string& id, const std::string& state) {
    return waitUntil(std::chrono::steady_clock::now() + kBound,
                     [&](const std::vector<exitStatus>& seen) {
                       for (std::size_t i = from; i < seen.size(); ++i) {
                         if (seen[i].ExitID == id && seen[i].State == state) return true;
                       }
                       return false;
                     });
  }
};

void reply(const json& j) {
  std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

// Writes the profile's folder under `root` with `cfg`; its path, or empty
// with the error reported.
std::string writeFolder(const fs::path& root, const extConfig& cfg) {
  if (auto st = writeExtension(root, embeddedExtension(), kProfile, cfg); !st) {
    reply({{"error", st.err().message}});
    return "";
  }
  return (root / extFolderFor(root, extOwners(root), kProfile)).string();
}

splitExit exitOn(std::string id, std::string name, int port) {
  return splitExit{.ID = std::move(id),
                   .Name = std::move(name),
                   .Host = SshdServer::alias(),
                   .Expect = {"127.0.0.1"},
                   .Port = port,
                   .Enabled = true};
}

int writeOnly(const fs::path& root, int port) {
  splitConfig c;
  c.Exits = {exitOn("e1", "东京", port)};
  c.Bindings = {{kProfile.Dir, "e1"}};
  const std::string folder = writeFolder(root, extConfigFor(c, kProfile));
  if (folder.empty()) return 1;
  reply({{"folder", folder}});
  return 0;
}

class harness {
 public:
  explicit harness(fs::path root) : root_(std::move(root)), work_(io_.get_executor()) {}
  ~harness() {
    for (auto& r : runners_) r->close();
    runners_.clear();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // Everything up to the first "ok" of every exit; false with the error
  // reported.
  bool start(int exits) {
    if (auto r = sshd_.start(); !r) return broken(r.message());
    if (!tolm::testing::writeFile(sshd_.home() / ".ssh" / "config",
                                  tolm::testing::readFile(sshd_.sshConfig()))) {
      return broken("cannot write ~/.ssh/config");
    }
    if (!sshd_.addHost(kSiteName, "127.0.0.1") || !sshd_.addHost(kIPName, "127.0.0.1")) {
      return broken("cannot add the exit's names to /etc/hosts");
    }
    if (auto r = web_.start(); !r) return broken(r.message());
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
    site_.emplace(io_);
    ipService_.emplace(io_);
    tolm::testing::pointServicesAt(web_, env_);
    // The dual-stack endpoint is the one the popup measures with; it must
    // let an extension page read its answer, as the public services do.
    env_.emplace_back("TOLM_IPANY_URL", ipURL());
    env_.emplace_back("LOCALAPPDATA", data_.path().string());

    std::vector<splitExit> list = {exitOn("e1", "东京", tolm::testing::freePort())};
    if (exits > 1) list.push_back(exitOn("e2", "大阪", tolm::testing::freePort()));
    first_ = list.front();
    owner_.edit([&](splitConfig& c) {
      c.Exits = list;
      c.Bindings = {{kProfile.Dir, "e1"}};
    });
    const std::size_t from = seen_.mark();
    for (const auto& e : list) {
      runners_.push_back(std::make_unique<exitRun>(owner_, e.ID, io_.get_executor()));
      runners_.back()->observe([this](const exitStatus& s) { seen_.add(s); });
      runners_.back()->restart();
    }
    for (const auto& e : list) {
      if (!seen_.waitFor(from, e.ID, "ok")) return broken(e.ID + " did not reach ok");
    }
    folder_ = writeFolder(root_, extConfigFor(owner_.config(), kProfile));
    if (folder_.empty()) return false;
    json ports = json::object();
    for (const auto& e : list) ports[e.ID] = e.Port;
    reply({{"ready", true},
           {"netns", "/proc/" + std::to_string(::getpid()) + "/ns/net"},
           {"folder", folder_},
           {"site", "http://" + kSiteName + ":" + std::to_string(site_->port()) + "/"},
           {"ip_url", ipURL()},
           {"ports", ports}});
    return true;
  }

  // One command; false for "quit".
  bool command(const std::string& line) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd >> arg;
    const std::size_t from = seen_.mark();
    if (cmd == "quit") {
      reply({{"bye", true}});
      return false;
    }
    if (cmd == "status") return answer(cmd);
    if (cmd == "cut") {
      sshd_.stop();
      return awaitState(cmd, from, "retry");
    }
    if (cmd == "mismatch") {
      setExpect({"203.0.113.0/24"});
      runners_.front()->restart();
      return awaitState(cmd, from, "mismatch");
    }
    if (cmd == "stop") {
      runners_.front()->close();
      return answer(cmd);
    }
    if (cmd == "restore") {
      if (!sshd_.running()) {
        if (auto r = sshd_.start(); !r) return fail(r.message());
      }
      setExpect(first_.Expect);
      runners_.front()->restart();
      return awaitState(cmd, from, "ok");
    }
    if (cmd == "bind" || cmd == "off") {
      owner_.edit([&](splitConfig& c) {
        c.Bindings.clear();
        if (cmd == "bind") c.Bindings = {{kProfile.Dir, arg}};
      });
      return rewrite(cmd, extConfigFor(owner_.config(), kProfile));
    }
    if (cmd == "exit-id") {
      extConfig cfg = extConfigFor(owner_.config(), kProfile);
      cfg.ExitID = arg;
      return rewrite(cmd, cfg);
    }
    return fail("unknown command: " + line);
  }

 private:
  std::string ipURL() const {
    return "http://" + kIPName + ":" + std::to_string(ipService_->port()) + "/ip";
  }

  void setExpect(const std::vector<std::string>& expect) {
    owner_.edit([&](splitConfig& c) {
      for (auto& e : c.Exits) {
        if (e.ID == first_.ID) e.Expect = expect;
      }
    });
  }

  bool awaitState(const std::string& cmd, std::size_t from, const std::string& state) {
    if (!seen_.waitFor(from, first_.ID, state)) {
      return fail(cmd + ": " + first_.ID + " did not reach " + state);
    }
    return answer(cmd);
  }

  bool rewrite(const std::string& cmd, const extConfig& cfg) {
    if (writeFolder(root_, cfg).empty()) return true;
    return answer(cmd);
  }

  bool answer(const std::string& cmd) {
    json exits = json::object();
    for (const auto& r : runners_) exits[r->id()] = toJson(r->status());
    reply({{"done", cmd},
           {"exits", exits},
           {"hellos", owner_.hellos()},
           {"site_connections", site_->connections()}});
    return true;
  }

  // A command that could not be done: reported, and the next one is read.
  bool fail(const std::string& why) {
    reply({{"error", why}});
    return true;
  }
  // The set-up that could not be done: reported, and the harness ends.
  static bool broken(const std::string& why) {
    reply({{"error", why}});
    return false;
  }

  fs::path root_;
  SshdServer sshd_;
  HttpsServer web_{HttpsOptions{.ipPaths = {"/ip4", "/any", "/fb"}}};
  TempDir data_{"tolm-exit-harness-"};
  std::list<ScopedEnv> env_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::optional<testing::exitSite> site_;
  std::optional<testing::exitSite> ipService_;
  testing::fakeOwner owner_;
  recorder seen_;
  splitExit first_;
  std::vector<std::unique_ptr<exitRun>> runners_;
  std::string folder_;
};

int harnessMain(int argc, char** argv) {
  std::map<std::string, std::string> args;
  bool writeOnlyMode = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--write-only") {
      writeOnlyMode = true;
    } else if (i + 1 < argc) {
      args[a] = argv[++i];
    }
  }
  if (args["--root"].empty()) {
    reply({{"error", "usage: exit_harness [--write-only] --root DIR [--port N] [--exits N]"}});
    return 2;
  }
  const fs::path root = args["--root"];
  if (writeOnlyMode) return writeOnly(root, std::atoi(args["--port"].c_str()));

  std::string why;
  if (!tolm::testing::enterPrivateNamespace(why)) {
    reply({{"error", "cannot enter a private namespace (needs root): " + why}});
    return 1;
  }
  harness h(root);
  if (!h.start(args["--exits"] == "2" ? 2 : 1)) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!h.command(line)) break;
  }
  return 0;
}

}  // namespace
}  // namespace tolm::split

int main(int argc, char** argv) {
  return tolm::split::harnessMain(argc, argv);
}
