// snapshot_bench: the cost of one split state snapshot, which the page polls
// every two seconds, with 50 Chrome profiles (40 bound), 20 exits and 10
// landings, warm caches and Chrome's files left unchanged.
//
// The files are dated a minute back, as long-standing files are.
//
// It also counts how often a preference file is opened while it runs
// (inotify on every profile folder): an unchanged file must not be read, let
// alone parsed, again. As a check of the counter, one file is then rewritten
// and the next snapshot must read exactly that one.
//
//   snapshot_bench [--samples=2000]
//
// Everything lives in a throw-away folder given as HOME, LOCALAPPDATA and
// the Chrome user data folder. The exits are disabled, so no ssh is started.
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/ports.h"
#include "split/extprefs.h"
#include "split/manager/manager.h"

namespace fs = std::filesystem;
using namespace tolm;
using namespace tolm::split;

namespace {

constexpr int kProfiles = 50;
constexpr int kBound = 40;
constexpr int kExits = 20;
constexpr int kLandings = 10;

std::string hex8(int n) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", 0x1000 + n);
  return buf;
}

std::string profileDir(int i) {
  return i == 0 ? "Default" : "Profile " + std::to_string(i);
}

// 32 letters a-p, as Chrome's extension IDs are.
std::string extID(int i) {
  std::string id(32, 'a');
  for (int k = 0; k < 8; ++k) id[k] = static_cast<char>('a' + ((i >> (k % 4)) & 15));
  id[31] = static_cast<char>('a' + i % 16);
  return id;
}

bool writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string localState() {
  json cache = json::object();
  json order = json::array();
  for (int i = 0; i < kProfiles; ++i) {
    cache[profileDir(i)] = {
        {"name", "用户 " + std::to_string(i)},
        {"gaia_name", i % 3 == 0 ? "Li Lei" : ""},
        {"user_name", i % 3 == 0 ? "u" + std::to_string(i) + "@example.com" : ""},
        {"avatar_icon", "chrome://theme/IDR_PROFILE_AVATAR_26"},
        {"active_time", 1735600000.5 + i}};
    order.push_back(profileDir(i));
  }
  return json{{"profile", {{"info_cache", cache}, {"profiles_order", order}}}}.dump();
}

splitConfig config() {
  splitConfig c;
  for (int i = 0; i < kLandings; ++i) {
    c.Landings.push_back(splitLanding{.ID = hex8(100 + i),
                                      .Name = "住宅 " + std::to_string(i),
                                      .Addr = "198.51.100." + std::to_string(10 + i),
                                      .Port = 1080,
                                      .User = "u",
                                      .CC = "US",
                                      .City = "Seattle",
                                      .IPs = {"198.51.100." + std::to_string(10 + i)},
                                      .Confirmed = {"198.51.100." + std::to_string(10 + i)},
                                      .Checked = 1735600000});
  }
  for (int i = 0; i < kExits; ++i) {
    c.Exits.push_back(splitExit{.ID = hex8(i),
                                .Name = "出口 " + std::to_string(i),
                                .Host = "vps" + std::to_string(i),
                                .Expect = {"203.0.113." + std::to_string(i + 1)},
                                .Port = tolm::testing::freePort(),
                                .Enabled = false,
                                .Landing = i < kLandings ? hex8(100 + i) : "",
                                .CC = "JP",
                                .City = "Tokyo"});
  }
  for (int i = 0; i < kBound; ++i) c.Bindings.push_back({profileDir(i), hex8(i % kExits)});
  std::sort(c.Bindings.begin(), c.Bindings.end(),
            [](const splitBinding& a, const splitBinding& b) { return a.Profile < b.Profile; });
  for (int i = 0; i < 5; ++i) {
    c.Browsers.push_back({hex8(200 + i), "独立环境 " + std::to_string(i), hex8(i)});
  }
  for (int i = 0; i < kProfiles; i += 2) c.Order.push_back(profileDir(i));
  c.Names = {{"Profile 3", "小号"}, {"Profile 7", "工作"}};
  return c;
}

// Opens of the preference files in the watched profile folders.
class openCounter {
 public:
  explicit openCounter(const fs::path& userData) : fd_(inotify_init1(IN_NONBLOCK)) {
    for (int i = 0; i < kProfiles; ++i) {
      inotify_add_watch(fd_, (userData / profileDir(i)).c_str(), IN_OPEN);
    }
  }
  ~openCounter() { close(fd_); }
  // The preference-file opens since the last call.
  int take() {
    int n = 0;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t got = read(fd_, buf, sizeof buf);
      if (got <= 0) return n;
      for (ssize_t at = 0; at < got;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        const std::string name = ev->len > 0 ? ev->name : "";
        if (name == "Preferences" || name == "Secure Preferences") ++n;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

 private:
  int fd_;
};

// Every file under `dir` as a running Chrome and an earlier run leave them:
// written a while ago, so the caches that distrust a file written within the
// last second trust these.
void backdate(const fs::path& dir) {
  const auto past = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) fs::last_write_time(e.path(), past);
  }
}

double micros(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 2000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--samples=", 0) == 0) samples = std::max(1, std::stoi(a.substr(10)));
  }

  char tmpl[] = "/tmp/tolm-snapbench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  const fs::path userData = root / "chrome";
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("LOCALAPPDATA", (root / "data").c_str(), 1);
  setenv("TOLM_CHROME_USER_DATA", userData.c_str(), 1);
  fs::create_directories(root / "home");
  if (!writeText(userData / "Local State", localState())) return 1;
  for (int i = 0; i < kProfiles; ++i) fs::create_directories(userData / profileDir(i));
  if (!saveSplitConfig(splitConfigPath(), config())) return 1;

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  stopSignal life;
  auto mgr = newSplitMgr(life, io.get_executor());

  // Each profile's Preferences names the folder the snapshot expects, so the
  // verdicts are real ones.
  const json first = mgr->snapshot();
  std::map<std::string, std::string> folders;
  for (const auto& p : first["profiles"]) folders[p["dir"]] = p["ext_dir"];
  for (int i = 0; i < kProfiles; ++i) {
    using tolm::split::testing::prefsExt;
    std::vector<prefsExt> exts = {
        {.id = "ghbmnnjooekpmoecnnnilnnbdlolhkhi", .path = "", .location = 5}};
    if (i < kBound) {
      exts.push_back({.id = extID(i),
                      .path = folders[profileDir(i)],
                      .disableReasons = json::array(),
                      .location = 4});
    }
    writeText(userData / profileDir(i) / "Preferences", tolm::split::testing::prefsText(exts));
  }
  mgr->snapshot();
  backdate(root);
  for (int i = 0; i < 50; ++i) mgr->snapshot();

  openCounter opens(userData);
  std::vector<double> took;
  took.reserve(static_cast<std::size_t>(samples));
  std::map<std::string, int> states;
  for (int i = 0; i < samples; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const json s = mgr->snapshot();
    took.push_back(micros(std::chrono::steady_clock::now() - t0));
    if (i == 0) {
      for (const auto& p : s["profiles"]) ++states[p["ext"].get<std::string>()];
    }
  }
  const int unchangedOpens = opens.take();

  // The counter's own check: one rewritten file, one read.
  const fs::path touched = userData / "Profile 5" / "Preferences";
  std::string text;
  {
    std::ifstream in(touched, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  writeText(touched, text + " ");
  opens.take();
  mgr->snapshot();
  const int changedOpens = opens.take();

  std::sort(took.begin(), took.end());
  auto at = [&](double q) { return took[static_cast<std::size_t>(q * (took.size() - 1))]; };
  double sum = 0;
  for (double t : took) sum += t;
  std::printf("snapshot: %d profiles (%d bound), %d exits, %d landings, %d samples\n", kProfiles,
              kBound, kExits, kLandings, samples);
  std::printf("  median %.1f us, p90 %.1f us, p99 %.1f us, mean %.1f us\n", at(0.5), at(0.9),
              at(0.99), sum / took.size());
  std::printf("  extension states:");
  for (const auto& [k, v] : states) std::printf(" %s=%d", k.c_str(), v);
  std::printf("\n  preference files opened: %d while unchanged, %d after one was rewritten\n",
              unchangedOpens, changedOpens);

  life.fire();
  mgr->shutdown();
  mgr.reset();
  work.reset();
  io.stop();
  runner.join();
  std::error_code ec;
  fs::remove_all(root, ec);
  return unchangedOpens == 0 && changedOpens == 1 ? 0 : 2;
}
