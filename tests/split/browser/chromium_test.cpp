// Separate browsers in Debian's Chromium: openBrowser starts it on its own
// folder, keeps track of it, and stopBrowser or the manager's shutdown ends
// its whole process tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "split/browser/launch.h"
#include "split/browser/open.h"
#include "split/browser/runs.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolm::testing::ScopedEnv;
using tolm::testing::TempDir;

const fs::path kChromium = "/usr/bin/chromium";

// Polls `cond` until it holds or `bound` passes.
template <class F>
bool waitUntil(F cond, std::chrono::milliseconds bound = 30s) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The /proc file of a process that ends while it is read fails to read; the
// stream then stops with what it has instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Live processes in the process group `leader` (0: any), or naming `folder`
// on their command line (empty: none).
std::vector<int> processesOf(int leader, const fs::path& folder) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = slurp(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After "pid (comm) ": state, ppid, pgrp.
    int ppid = 0, pgrp = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (state == 'Z') continue;
    const bool inGroup = leader != 0 && pgrp == leader;
    const bool named =
        !folder.empty() && slurp(e.path() / "cmdline").find(folder.string()) != std::string::npos;
    if (inGroup || named) out.push_back(std::stoi(name));
  }
  return out;
}

// Everything of the browser: its group and whatever names its folder.
std::vector<int> browserProcesses(int leader, const fs::path& folder) {
  return processesOf(leader, folder);
}

class BrowserChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "no " << kChromium;
  }

  // The manager's verifyExit for an exit that is ready on `port`.
  exitVerifier readyExit(int port) {
    return [port](stopSignal, const std::string& id) -> result<verifiedExit> {
      return verifiedExit{splitExit{.ID = id, .Port = port, .Enabled = true}, {"203.0.113.7"}};
    };
  }

  TempDir tmp_;
  ScopedEnv home_{"HOME", (tmp_ / "home").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (tmp_ / "home" / ".config").string()};
  ScopedEnv cache_{"XDG_CACHE_HOME", (tmp_ / "home" / ".cache").string()};
  ScopedEnv data_{"LOCALAPPDATA", (tmp_ / "local").string()};
  ScopedEnv userData_{"TOLM_CHROME_USER_DATA", (tmp_ / "user-data").string()};
  ScopedEnv which_{"TOLM_CHROME", kChromium.string()};
  ScopedEnv extra_{"TOLM_CHROME_EXTRA_ARGS",
                   "--headless --disable-gpu --disable-background-networking "
                   "--disable-component-update --disable-sync"};
  const splitBrowser rec_{"0a1b2c3d", "独立环境", "e0e0e0e0"};
  // Nothing listens there: the browser is cut off, as on a dead gate.
  const int port_ = 18499;
};

TEST_F(BrowserChromium, RunsOnItsOwnFolderUntilStopped) {
  browserRuns runs(stopSignal{});
  auto got = openBrowser(runs, rec_, readyExit(port_), stopSignal());
  ASSERT_TRUE(got) << got.err().message;
  EXPECT_EQ(*got, (json{{"ips", {"203.0.113.7"}}}));

  auto run = runs.find(rec_.ID);
  ASSERT_TRUE(run);
  EXPECT_TRUE(runs.running(rec_.ID));
  const fs::path folder = browserFolder(rec_.ID);
  // Chromium holds its own folder: the singleton lock names this host.
  ASSERT_TRUE(waitUntil([&] { return fs::is_symlink(folder / "SingletonLock"); }));
  EXPECT_TRUE(waitUntil([&] { return fs::exists(folder / "Local State"); }));
  EXPECT_FALSE(fs::exists(tmp_ / "user-data"));
  // Chromium's default folder gets no profile (it only keeps crash settings).
  EXPECT_FALSE(fs::exists(tmp_ / "home" / ".config" / "chromium" / "Default"));
  const std::string cmd = slurp("/proc/" + std::to_string(run->pid) + "/cmdline");
  EXPECT_NE(cmd.find("--proxy-server=socks5://127.0.0.1:18499"), std::string::npos) << cmd;

  runs.stop(rec_.ID);
  ASSERT_TRUE(run->done.waitFor(30s));
  EXPECT_FALSE(runs.running(rec_.ID));
  EXPECT_TRUE(waitUntil([&] { return browserProcesses(run->pid, folder).empty(); }))
      << browserProcesses(run->pid, folder).size() << " left";
  EXPECT_NE(::kill(run->pid, 0), 0);

  // Its folder stays for the next run, and so do the preferences it wrote.
  EXPECT_TRUE(fs::exists(folder / "Default" / "Preferences"));
}

TEST_F(BrowserChromium, SecondOpenLeavesTheFirstRunTracked) {
  const fs::path folder = browserFolder(rec_.ID);
  std::optional<browserRun> first;
  {
    browserRuns runs(stopSignal{});
    ASSERT_TRUE(openBrowser(runs, rec_, readyExit(port_), stopSignal()));
    first = runs.find(rec_.ID);
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitUntil([&] { return fs::is_symlink(folder / "SingletonLock"); }));

    ASSERT_TRUE(openBrowser(runs, rec_, readyExit(port_), stopSignal()));
    auto still = runs.find(rec_.ID);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->pid, first->pid);
    EXPECT_EQ(runs.ids(), std::vector<std::string>{rec_.ID});

    // Stopping the browser ends the first, tracked process.
    runs.stop(rec_.ID);
    ASSERT_TRUE(first->done.waitFor(30s));
    EXPECT_FALSE(runs.running(rec_.ID));
    EXPECT_TRUE(waitUntil([&] { return processesOf(first->pid, {}).empty(); }));
  }
  // The untracked one does not outlive the browsers' owner either.
  EXPECT_TRUE(waitUntil([&] { return browserProcesses(first->pid, folder).empty(); }));
}

TEST_F(BrowserChromium, ShutdownEndsEveryBrowser) {
  const splitBrowser other{"ffeeddcc", "独立环境 2", "e0e0e0e0"};
  std::vector<browserRun> started;
  {
    browserRuns runs(stopSignal{});
    for (const auto& b : {rec_, other}) {
      ASSERT_TRUE(openBrowser(runs, b, readyExit(port_), stopSignal()));
      auto run = runs.find(b.ID);
      ASSERT_TRUE(run);
      started.push_back(*run);
      ASSERT_TRUE(waitUntil([&] { return fs::is_symlink(browserFolder(b.ID) / "SingletonLock"); }));
    }
    runs.stopAll();
    EXPECT_TRUE(runs.ids().empty());
  }
  // The destructor has waited for every process to end.
  for (std::size_t i = 0; i < started.size(); ++i) {
    EXPECT_TRUE(started[i].done.stopped()) << i;
    const fs::path folder = browserFolder(i == 0 ? rec_.ID : other.ID);
    EXPECT_TRUE(waitUntil([&] { return browserProcesses(started[i].pid, folder).empty(); })) << i;
  }
}

TEST_F(BrowserChromium, ProgramStopEndsTheBrowser) {
  stopSignal life;
  browserRuns runs(life);
  ASSERT_TRUE(openBrowser(runs, rec_, readyExit(port_), stopSignal()));
  auto run = runs.find(rec_.ID);
  ASSERT_TRUE(run);
  ASSERT_TRUE(waitUntil([&] { return fs::is_symlink(browserFolder(rec_.ID) / "SingletonLock"); }));
  life.fire();
  ASSERT_TRUE(run->done.waitFor(30s));
  EXPECT_TRUE(
      waitUntil([&] { return browserProcesses(run->pid, browserFolder(rec_.ID)).empty(); }));
}

TEST_F(BrowserChromium, GuideOpensTheCheckedUserDataFolder) {
  const fs::path userData = tmp_ / "user-data";
  profileOpener o;
  o.boundExit = [](const std::string&) { return std::string(); };
  o.findProfile = [](const std::string& dir) -> result<chromeProfile> {
    return chromeProfile{dir, "工作", "", ""};
  };
  o.extState = [](const chromeProfile&) { return std::string("missing"); };
  o.verify = [](stopSignal, const std::string&) -> result<verifiedExit> {
    return error("not asked");
  };
  auto got = openProfile(o, stopSignal(), "Profile 1", true);
  ASSERT_TRUE(got) << got.err().message;
  EXPECT_EQ(*got, json::object());

  // Chromium opened the profile in the folder that was read, not its default.
  const bool opened = waitUntil([&] { return fs::exists(userData / "Profile 1"); });
  // The user's own Chrome is not ours to stop: end it here by its group.
  std::vector<int> left;
  const bool gone = waitUntil([&] {
    left = processesOf(0, userData);
    for (int pid : left) {
      const pid_t group = ::getpgid(pid);
      if (group > 1 && group != ::getpgrp()) ::kill(-group, SIGKILL);
    }
    return left.empty();
  });
  EXPECT_TRUE(opened);
  EXPECT_TRUE(gone) << left.size() << " left";
  EXPECT_FALSE(fs::exists(tmp_ / "home" / ".config" / "chromium" / "Profile 1"));
}

}  // namespace
}  // namespace tolm::split
