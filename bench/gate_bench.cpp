// gate_bench: the exit gate's own cost. Bulk throughput through the gate
// against the same transfer direct on loopback and through microsocks as a
// plain relay; the set-up rate and latency with few and with many idle relays
// open; and the growth of the gate process's RSS per idle relay.
//
// Three processes, so that none needs more than two sockets per idle relay:
// this one holds only the gate (its RSS is the one measured); a forked
// "peers" child holds the sinks, the SOCKS sink behind the gate and
// microsocks (its child); a forked "load" child holds every client.
//
//   gate_bench [--total-mib=1024] [--rounds=3] [--samples=1000]
//              [--idle-small=1000] [--idle-large=10000]
//              [--gate-threads=4] [--load-threads=8]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "benchclient.h"
#include "benchpeers.h"
#include "split/net/gate.h"

extern char** environ;

namespace tolm::bench {
namespace {

using clock_ = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct options {
  std::uint64_t totalMiB = 1024;
  int rounds = 3;
  int samples = 1000;
  int idleSmall = 1000;
  int idleLarge = 10000;
  int gateThreads = 4;
  int loadThreads = 8;
};

bool parse(int argc, char** argv, options& o) {
  std::map<std::string, long*> ints;
  long total = static_cast<long>(o.totalMiB), rounds = o.rounds, samples = o.samples,
       small = o.idleSmall, large = o.idleLarge, gt = o.gateThreads, lt = o.loadThreads;
  ints = {{"--total-mib", &total},  {"--rounds", &rounds},    {"--samples", &samples},
          {"--idle-small", &small}, {"--idle-large", &large}, {"--gate-threads", &gt},
          {"--load-threads", &lt}};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto eq = a.find('=');
    auto it = ints.find(a.substr(0, eq));
    if (eq == std::string::npos || it == ints.end()) return false;
    *it->second = std::strtol(a.c_str() + eq + 1, nullptr, 10);
    if (*it->second < 1) return false;
  }
  o = {static_cast<std::uint64_t>(total),
       int(rounds),
       int(samples),
       int(small),
       int(large),
       int(gt),
       int(lt)};
  return o.idleSmall <= o.idleLarge;
}

// ---- Between the two processes --------------------------------------------

bool sendPort(int fd, std::uint16_t p) {
  return write(fd, &p, sizeof p) == sizeof p;
}

std::uint16_t receivePort(int fd) {
  std::uint16_t p = 0;
  return read(fd, &p, sizeof p) == sizeof p ? p : 0;
}

// VmRSS of `pid` in bytes; 0 when unreadable.
std::uint64_t rssOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

class threadPool {
 public:
  threadPool(asio::io_context& io, int n) : io_(io), work_(io.get_executor()) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~threadPool() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

 private:
  asio::io_context& io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// ---- The gate process -------------------------------------------------------

int gateMain(int fromPeers, int toLoad, pid_t load, const options& o) {
  const std::uint16_t sinkPort = receivePort(fromPeers);
  if (sinkPort == 0) return 1;
  asio::io_context io;
  tcp::acceptor ln(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t gatePort = ln.local_endpoint().port();
  auto gate = split::newExitGate(
      std::move(ln),
      [] {
        split::exitStatus s;
        s.Enabled = true;
        s.State = "ok";
        s.OK = true;
        return s;
      },
      [](const std::string&) {});
  gate->publish(std::make_shared<const split::socksHop>(
      split::socksHop{"127.0.0.1:" + std::to_string(sinkPort), nullptr}));
  int st = 0;
  {
    threadPool pool(io, o.gateThreads);
    if (sendPort(toLoad, gatePort)) waitpid(load, &st, 0);
    gate->Close();
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}

// ---- The load process -------------------------------------------------------

template <class T>
T runOn(asio::io_context& io, asio::awaitable<T> a) {
  return asio::co_spawn(io, std::move(a), asio::use_future).get();
}

// Bytes per second of `total` bytes read over `streams` connections at once,
// the connects and handshakes included.
double bulk(asio::io_context& io, const path& p, int streams, std::uint64_t total) {
  const std::uint64_t each = total / streams;
  std::vector<tcp::socket> socks;
  std::vector<std::future<bool>> done;
  socks.reserve(streams);
  const auto t0 = clock_::now();
  for (int i = 0; i < streams; ++i) {
    auto s = runOn(io, openPath(p, sinkMode::stream));
    if (!s) return 0;
    socks.push_back(std::move(*s));
    done.push_back(asio::co_spawn(io, drain(socks.back(), each), asio::use_future));
  }
  bool ok = true;
  for (auto& d : done) ok = d.get() && ok;
  const std::chrono::duration<double> took = clock_::now() - t0;
  return ok ? double(each * streams) / took.count() : 0;
}

struct setUpStats {
  double p50 = 0, p90 = 0, p99 = 0;  // microseconds, one at a time
  double rate = 0;                   // per second, 16 at a time
  int failed = 0;
};

asio::awaitable<std::vector<double>> setUpSeries(path p, int n) {
  std::vector<double> us;
  for (int i = 0; i < n; ++i) {
    const auto t0 = clock_::now();
    auto s = co_await setUp(p);
    if (!s) co_return us;
    us.push_back(std::chrono::duration<double, std::micro>(clock_::now() - t0).count());
  }
  co_return us;
}

setUpStats measureSetUp(asio::io_context& io, const path& p, int samples) {
  setUpStats r;
  auto us = runOn(io, setUpSeries(p, samples));
  r.failed = samples - static_cast<int>(us.size());
  if (us.empty()) return r;
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, std::size_t(q * us.size()))]; };
  r.p50 = at(0.50);
  r.p90 = at(0.90);
  r.p99 = at(0.99);

  constexpr int kWorkers = 16;
  const int each = std::max(1, samples / kWorkers);
  std::vector<std::future<std::vector<double>>> fs;
  const auto t0 = clock_::now();
  for (int i = 0; i < kWorkers; ++i) {
    fs.push_back(asio::co_spawn(io, setUpSeries(p, each), asio::use_future));
  }
  std::size_t got = 0;
  for (auto& f : fs) got += f.get().size();
  const std::chrono::duration<double> took = clock_::now() - t0;
  r.failed += kWorkers * each - static_cast<int>(got);
  r.rate = double(got) / took.count();
  return r;
}

asio::awaitable<std::vector<tcp::socket>> openIdle(path p, int n) {
  std::vector<tcp::socket> out;
  for (int i = 0; i < n; ++i) {
    auto s = co_await setUp(p);
    if (!s) co_return out;
    out.push_back(std::move(*s));
  }
  co_return out;
}

// Adds idle relays until `idle` holds `target`; false when one failed.
bool growIdle(asio::io_context& io, const path& p, std::vector<tcp::socket>& idle, int target) {
  constexpr int kWorkers = 32;
  const int missing = target - static_cast<int>(idle.size());
  std::vector<std::future<std::vector<tcp::socket>>> fs;
  for (int i = 0; i < kWorkers; ++i) {
    const int n = missing / kWorkers + (i < missing % kWorkers ? 1 : 0);
    fs.push_back(asio::co_spawn(io, openIdle(p, n), asio::use_future));
  }
  for (auto& f : fs) {
    for (auto& s : f.get()) idle.push_back(std::move(s));
  }
  return static_cast<int>(idle.size()) == target;
}

std::uint16_t freePort(asio::io_context& io) {
  tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

pid_t startMicrosocks(std::uint16_t port) {
  const std::string ps = std::to_string(port);
  const char* argv[] = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", ps.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : 0;
}

const char* verdict(bool ok) {
  return ok ? "PASS" : "MISS";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool sendPorts(int fd, std::initializer_list<std::uint16_t> ports) {
  for (auto p : ports) {
    if (!sendPort(fd, p)) return false;
  }
  return true;
}

// Serves until `stop` reaches its end.
int peersMain(int toGate, int toLoad, int stop) {
  asio::io_context io;
  sinkServer streamSink(io, sinkMode::stream);
  sinkServer echoSink(io, sinkMode::echo);
  socksSink upstream(io);
  const std::uint16_t msPort = freePort(io);
  const pid_t ms = startMicrosocks(msPort);
  if (ms == 0) {
    std::fprintf(stderr, "microsocks did not start\n");
    return 1;
  }
  struct reap {
    pid_t pid;
    ~reap() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } reapMs{ms};
  threadPool pool(io, 8);
  if (!sendPorts(toGate, {upstream.port()})) return 1;
  if (!sendPorts(toLoad, {streamSink.port(), echoSink.port(), msPort})) return 1;
  char c;
  while (read(stop, &c, 1) > 0) {
  }
  return 0;
}

int loadMain(int fromPeers, int fromGate, pid_t gatePid, const options& o) {
  const std::uint16_t streamPort = receivePort(fromPeers), echoPort = receivePort(fromPeers),
                      msPort = receivePort(fromPeers);
  const std::uint16_t gatePort = receivePort(fromGate);
  if (streamPort == 0 || echoPort == 0 || msPort == 0 || gatePort == 0) return 1;
  asio::io_context io;
  threadPool pool(io, o.loadThreads);

  const path direct{"direct", 0, streamPort, echoPort};
  const path gate{"gate", gatePort, static_cast<std::uint16_t>(sinkMode::stream),
                  static_cast<std::uint16_t>(sinkMode::echo)};
  const path micro{"microsocks", msPort, streamPort, echoPort};
  const auto readyBy = clock_::now() + 5s;
  while (!runOn(io, setUp(micro))) {
    if (clock_::now() > readyBy) {
      std::fprintf(stderr, "microsocks does not answer on port %u\n", unsigned{msPort});
      return 1;
    }
    std::this_thread::sleep_for(20ms);
  }

  std::printf(
      "gate_bench: %llu MiB per transfer, %d rounds, %d set-up samples, "
      "gate threads %d, load threads %d\n\n",
      static_cast<unsigned long long>(o.totalMiB), o.rounds, o.samples, o.gateThreads,
      o.loadThreads);

  // Set-up and idle relays first, on a gate whose heap has not yet held bulk
  // transfers.
  auto printSetUp = [](const char* what, const setUpStats& s) {
    std::printf("  %-28s p50 %7.1f  p90 %7.1f  p99 %7.1f us   %8.0f conn/s (16 at once)%s\n", what,
                s.p50, s.p90, s.p99, s.rate, s.failed ? "  FAILURES" : "");
  };
  std::printf("Set-up: connect + SOCKS5 greeting + CONNECT + 1-byte echo\n");
  const auto directSetUp = measureSetUp(io, direct, o.samples);
  const auto microSetUp = measureSetUp(io, micro, o.samples);
  const auto gate0 = measureSetUp(io, gate, o.samples);
  printSetUp("direct (connect + echo)", directSetUp);
  printSetUp("microsocks, 0 idle open", microSetUp);
  printSetUp("gate, 0 idle open", gate0);

  std::vector<tcp::socket> idle;
  const std::uint64_t rss0 = rssOf(gatePid);
  const bool smallOk = growIdle(io, gate, idle, o.idleSmall);
  const std::uint64_t rss1 = rssOf(gatePid);
  const auto gateSmall = measureSetUp(io, gate, o.samples);
  const bool largeOk = smallOk && growIdle(io, gate, idle, o.idleLarge);
  const std::uint64_t rss2 = rssOf(gatePid);
  const auto gateLarge = measureSetUp(io, gate, o.samples);
  const std::string smallName = "gate, " + std::to_string(o.idleSmall) + " idle open";
  const std::string largeName = "gate, " + std::to_string(o.idleLarge) + " idle open";
  printSetUp(smallName.c_str(), gateSmall);
  printSetUp(largeName.c_str(), gateLarge);
  if (!largeOk) std::printf("  only %zu idle relays could be opened\n", idle.size());
  for (auto& s : idle) s.close();
  idle.clear();

  const double perSmall = double(rss1 - rss0) / o.idleSmall;
  const double perLarge = double(rss2 - rss0) / o.idleLarge;
  std::printf(
      "\nGate process RSS (VmRSS of pid %d): %.1f MiB before, %.1f MiB with %d idle, "
      "%.1f MiB with %d idle\n",
      int(gatePid), rss0 / 1048576.0, rss1 / 1048576.0, o.idleSmall, rss2 / 1048576.0, o.idleLarge);
  std::printf("  per idle relay: %.1f KiB at %d, %.1f KiB at %d\n", perSmall / 1024, o.idleSmall,
              perLarge / 1024, o.idleLarge);

  std::printf("\nBulk download from the sink (median of %d rounds)\n", o.rounds);
  const std::uint64_t total = o.totalMiB * 1024 * 1024;
  const path paths[] = {direct, gate, micro};
  std::map<std::pair<std::string, int>, std::vector<double>> runs;
  for (int r = 0; r < o.rounds; ++r) {
    for (int streams : {1, 16}) {
      for (const auto& p : paths) runs[{p.name, streams}].push_back(bulk(io, p, streams, total));
    }
  }
  std::map<std::pair<std::string, int>, double> rate;
  for (auto& [k, v] : runs) rate[k] = median(v);
  for (int streams : {1, 16}) {
    const double d = rate[{"direct", streams}], g = rate[{"gate", streams}],
                 m = rate[{"microsocks", streams}];
    std::printf(
        "  %2d stream%s  direct %7.0f MiB/s  gate %7.0f MiB/s  microsocks %7.0f MiB/s"
        "   gate/direct %.2f  gate/microsocks %.2f\n",
        streams, streams == 1 ? " " : "s", d / 1048576, g / 1048576, m / 1048576, d > 0 ? g / d : 0,
        m > 0 ? g / m : 0);
  }

  std::printf("\nTargets\n");
  bool all = true;
  auto target = [&](bool ok, const std::string& what) {
    all = all && ok;
    std::printf("  %s  %s\n", verdict(ok), what.c_str());
  };
  for (int streams : {1, 16}) {
    const double d = rate[{"direct", streams}], g = rate[{"gate", streams}],
                 m = rate[{"microsocks", streams}];
    const std::string n = std::to_string(streams) + (streams == 1 ? " stream" : " streams");
    target(d > 0 && g >= 0.9 * d, "gate >= 0.9x direct, " + n);
    target(g > m, "gate ahead of microsocks, " + n);
  }
  target(smallOk && perSmall < 64 * 1024, "idle relay < 64 KiB at " + std::to_string(o.idleSmall));
  target(largeOk && perLarge < 64 * 1024, "idle relay < 64 KiB at " + std::to_string(o.idleLarge));
  target(largeOk && gateLarge.failed == 0 && gateLarge.p50 <= 1.5 * gate0.p50 &&
             gateLarge.rate >= gate0.rate / 1.5,
         "set-up at " + std::to_string(o.idleLarge) + " idle within 1.5x of 0 idle (p50 and rate)");
  std::printf("\n%s\n", all ? "all targets met" : "some targets missed");
  return 0;
}

int run(int argc, char** argv) {
  options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: gate_bench [--total-mib=N] [--rounds=N] [--samples=N] "
                 "[--idle-small=N] [--idle-large=N] [--gate-threads=N] [--load-threads=N]\n");
    return 2;
  }
  // The gate and the peers hold two sockets per idle relay.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  const rlim_t want = 2 * static_cast<rlim_t>(o.idleLarge) + 64;
  lim.rlim_cur = std::min(want, lim.rlim_max);
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 1;
  if (lim.rlim_cur < want) {
    const int fit = static_cast<int>((lim.rlim_cur - 64) / 2);
    std::printf("the open file limit (%llu) holds %d idle relays, not %d\n",
                static_cast<unsigned long long>(lim.rlim_cur), fit, o.idleLarge);
    o.idleLarge = fit;
    o.idleSmall = std::min(o.idleSmall, fit);
  }
  signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  int toGate[2], toLoad[2], gateToLoad[2], stop[2];
  if (pipe(toGate) != 0 || pipe(toLoad) != 0 || pipe(gateToLoad) != 0 || pipe(stop) != 0) {
    return 1;
  }
  // Both children are forked before any process starts a thread.
  const pid_t gatePid = getpid();
  const pid_t peers = fork();
  if (peers < 0) return 1;
  if (peers == 0) {
    for (int fd : {toGate[0], toLoad[0], gateToLoad[0], gateToLoad[1], stop[1]}) close(fd);
    _exit(peersMain(toGate[1], toLoad[1], stop[0]));
  }
  const pid_t load = fork();
  if (load < 0) return 1;
  if (load == 0) {
    for (int fd : {toGate[0], toGate[1], toLoad[1], gateToLoad[1], stop[0], stop[1]}) close(fd);
    const int rc = loadMain(toLoad[0], gateToLoad[0], gatePid, o);
    std::fflush(stdout);
    _exit(rc);
  }
  for (int fd : {toGate[1], toLoad[0], toLoad[1], gateToLoad[0], stop[0]}) close(fd);
  const int rc = gateMain(toGate[0], gateToLoad[1], load, o);
  close(stop[1]);
  waitpid(peers, nullptr, 0);
  return rc;
}

}  // namespace
}  // namespace tolm::bench

int main(int argc, char** argv) {
  return tolm::bench::run(argc, argv);
}
