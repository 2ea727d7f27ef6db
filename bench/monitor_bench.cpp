// monitor_bench: the stand-in panel watching 50 servers at a 10-second
// interval, its CPU time and memory.
//
//   monitor_bench [--servers=50] [--interval=10] [--seconds=120]
//
// The servers are stand-ins: an "ssh" early on the panel's PATH that runs the
// panel's "sh -s" on this machine, so each server answers from this
// machine's /proc through its own kept-open shell, as a real ssh session
// would, without network or sshd. Only the panel process itself is measured
// (its threads, not the shells). Everything lives in a throw-away HOME.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/curl.h"
#include "fixtures/ports.h"
#include "fixtures/process.h"
#include "fixtures/temp_dir.h"

namespace fs = std::filesystem;
using namespace tolm::testing;
using nlohmann::json;

namespace {

// One reading of a process from /proc. cpuSeconds adds up from the process's start, so only the
// difference of two readings tells the load; the other fields hold as they stand at the reading. A
// field whose source line is missing stays 0.
struct usage {
  double cpuSeconds = 0;
  long rssKiB = 0, peakKiB = 0, threads = 0;
};

usage usageOf(int pid) {
  usage u;
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name sits in parentheses and may itself hold spaces or ")", so fields are counted
  // from the last ")". Skipping two characters passes ") " and makes f[0] the state, field 3 of
  // the line; field 14 is therefore f[11].
  auto close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    // utime and stime are fields 14 and 15 of the line, 11 and 12 after ")".
    if (f.size() > 12)
      u.cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // std::stol skips the blanks after the colon and stops at the unit, so "VmRSS:   1234 kB"
    // gives 1234.
    auto value = [&] { return std::stol(line.substr(line.find(':') + 1)); };
    if (line.rfind("VmRSS:", 0) == 0) u.rssKiB = value();
    if (line.rfind("VmHWM:", 0) == 0) u.peakKiB = value();
    if (line.rfind("Threads:", 0) == 0) u.threads = value();
  }
  return u;
}

// The first matching argument wins and unknown ones are ignored. The 3 counts the two dashes and
// the equals sign: for "--servers=50" the number starts at 7 + 3 = 10.
int option(int argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--" + name + "=", 0) == 0) return std::stoi(a.substr(name.size() + 3));
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  int servers = option(argc, argv, "servers", 50);
  int interval = option(argc, argv, "interval", 10);
  int seconds = option(argc, argv, "seconds", 120);

  TempDir dir("tolm-monitor-bench-");
  fs::path home = dir.path() / "home", bin = dir.path() / "bin";
  fs::create_directories(home / ".ssh");
  fs::create_directories(bin);
  // The script ignores the arguments it is given, host alias included, and exec replaces the
  // script's shell instead of leaving a second one waiting. Without the execute bit in 0700 the
  // PATH search would pass it over.
  writeFile(bin / "ssh", "#!/bin/sh\nexec sh -s\n", 0700);
  std::string conf;
  for (int i = 0; i < servers; ++i)
    conf += "Host vps" + std::to_string(i) + "\n  HostName 127.0.0." + std::to_string(2 + i % 200) + "\n";
  writeFile(home / ".ssh" / "config", conf);
  std::string key(64, 'a');
  writeFile(dir.path() / "desktop-key", key + "\n");

  std::uint16_t port = freePort();
  Child panel({std::string(TOLMVPS_PATH), "server", "-addr", "127.0.0.1:" + std::to_string(port),
               "-db", (dir.path() / "tolm.db").string(), "-ssh-monitor", "-desktop-key-file",
               (dir.path() / "desktop-key").string()},
              {.log = dir.path() / "panel.log",
               .env = {"HOME=" + home.string(),
                       "PATH=" + bin.string() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")}});
  if (!panel.started() || !waitForPort(port, std::chrono::seconds(20), &panel)) {
    std::fprintf(stderr, "panel did not start\n%s\n", panel.log().c_str());
    return 1;
  }
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  fs::path jar = dir.path() / "cookies";
  // curl reads and writes the same cookie jar, so the cookies set by the login, which has to come
  // first, go along with the later requests.
  auto post = [&](const std::string& path, const json& body) {
    return curl({"-s", "-b", jar.string(), "-c", jar.string(), "-H", "Content-Type: application/json",
                 "--data-binary", body.dump(), base + path});
  };
  post("/api/auth/desktop", {{"key", key}});
  post("/api/admin/settings/save", {{"interval", interval}});
  json aliases = json::array();
  for (int i = 0; i < servers; ++i) aliases.push_back("vps" + std::to_string(i));
  post("/api/admin/ssh/import", {{"aliases", aliases}, {"record", false}});

  // Warm up: every server looked at twice.
  auto online = [&] {
    RunResult r = curl({"-s", "-b", jar.string(), base + "/api/admin/overview"});
    // With exceptions off, a reply that is not JSON parses to a discarded value, which is no
    // object and counts as 0 servers online.
    json o = json::parse(r.out, nullptr, false);
    int n = 0;
    if (o.is_object())
      for (const json& s : o["servers"]) n += s["online"] == true;
    return n;
  };
  // The deadline, 40 s at the default interval, keeps a server that never comes online from
  // hanging the run; the measurement then goes ahead with the servers that did.
  auto warm = std::chrono::steady_clock::now() + std::chrono::seconds(3 * interval + 10);
  while (online() < servers && std::chrono::steady_clock::now() < warm)
    std::this_thread::sleep_for(std::chrono::seconds(1));
  // One more full interval gives the servers time for their second look before the count is taken.
  std::this_thread::sleep_for(std::chrono::seconds(interval));
  int up = online();

  // The two readings enclose nothing but the sleep, so neither the polling above nor the timed
  // requests below add to the CPU figure. Wall time is measured because a sleep may overrun.
  usage a = usageOf(panel.pid());
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  usage b = usageOf(panel.pid());
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  auto r0 = std::chrono::steady_clock::now();
  constexpr int kRequests = 20;
  // Each round starts a new curl process, so the average includes its start-up as well as the
  // panel's answer.
  for (int i = 0; i < kRequests; ++i) curl({"-s", "-o", "/dev/null", "-b", jar.string(), base + "/api/admin/overview"});
  double overviewMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count() / kRequests;

  std::printf("servers %d (online %d), interval %d s, measured %.0f s\n", servers, up, interval, wall);
  // 0.6 s of CPU over 120 s of wall time prints as 0.50 %. Time of all threads is summed, so
  // several busy threads can pass 100 %.
  std::printf("panel CPU        %.2f %% of one core (%.3f s)\n", 100.0 * (b.cpuSeconds - a.cpuSeconds) / wall,
              b.cpuSeconds - a.cpuSeconds);
  std::printf("panel memory     %ld KiB resident, %ld KiB peak, %ld threads\n", b.rssKiB, b.peakKiB, b.threads);
  std::printf("overview request %.1f ms each through curl (%d servers with their last hour)\n", overviewMs, servers);
  // SQLite's write-ahead log holds pages not yet moved into the main file, so both count. The
  // sizes are taken before the panel stops, as a clean close normally folds the log in and deletes
  // it.
  std::uintmax_t dbBytes = 0;
  for (const char* f : {"tolm.db", "tolm.db-wal"})
    if (fs::exists(dir.path() / f)) dbBytes += fs::file_size(dir.path() / f);
  std::printf("tolm.db          %.1f KiB\n", static_cast<double>(dbBytes) / 1024);
  panel.stop();
  // Fewer servers online than asked for means a lighter load than the one reported, so the exit
  // code marks the run as failed.
  return up == servers ? 0 : 1;
}
