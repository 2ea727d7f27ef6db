// gate_bench: the exit gate's own cost, beside the real chain it fronts.
// Paths to the same sink: direct on loopback; a bare `ssh -D` to a real
// sshd; the gate in front of a second `ssh -D` to that sshd, which the bare
// path never uses (the program's chain); the gate in front of a minimal
// SOCKS sink (the gate alone); microsocks as a plain relay. Set-up
// (interleaved rounds after a warm-up), bulk throughput, the CPU time of
// the gate process and of ssh per MiB and per set-up, idle relays (fresh
// and after a burst: memory and descriptors), and the gate's RSS after
// every relay closed. Figures of the chain are given as ratios to the bare
// `ssh -D` of the same run.
//
// Three processes, in a private network namespace of their own (needs
// root): this one holds only the gates, on the program's gate loop (its RSS
// and CPU are the ones measured); a forked "peers" child holds the sinks,
// the SOCKS sink, sshd with both `ssh -D` and microsocks; a forked "load"
// child holds every client.
//
//   gate_bench [--total-mib=1024] [--rounds=3] [--samples=1000]
//              [--idle-small=1000] [--idle-large=10000] [--load-threads=8]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "benchclient.h"
#include "benchpeers.h"
#include "fixtures/ports.h"
#include "fixtures/private_namespace.h"
#include "fixtures/sshd_server.h"
#include "split/net/gate.h"
#include "split/net/gateloop.h"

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
  int loadThreads = 8;
};

bool parse(int argc, char** argv, options& o) {
  std::map<std::string, long*> ints;
  long total = static_cast<long>(o.totalMiB), rounds = o.rounds, samples = o.samples,
       small = o.idleSmall, large = o.idleLarge, lt = o.loadThreads;
  ints = {{"--total-mib", &total},  {"--rounds", &rounds},    {"--samples", &samples},
          {"--idle-small", &small}, {"--idle-large", &large}, {"--load-threads", &lt}};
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
       int(lt)};
  return o.idleSmall <= o.idleLarge;
}

// ---- Between the two processes --------------------------------------------

template <class T>
bool sendValue(int fd, T v) {
  return write(fd, &v, sizeof v) == sizeof v;
}

template <class T>
T receiveValue(int fd) {
  T v{};
  return read(fd, &v, sizeof v) == sizeof v ? v : T{};
}

bool sendPort(int fd, std::uint16_t p) {
  return sendValue(fd, p);
}

std::uint16_t receivePort(int fd) {
  return receiveValue<std::uint16_t>(fd);
}

// VmRSS of `pid` in bytes; 0 when unreadable.
std::uint64_t rssOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// CPU time of every thread of `pid` so far, in nanoseconds.
std::uint64_t cpuNs(pid_t pid) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& t :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(t.path() / "schedstat");
    std::uint64_t ns = 0;
    if (f >> ns) total += ns;
  }
  return total;
}

// Open descriptors of `pid`.
long descriptorsOf(pid_t pid) {
  long n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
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

struct benchGate {
  std::unique_ptr<split::exitGate> gate;
  std::uint16_t port = 0;
};

// A passing gate in front of the SOCKS server on `hopPort`, on the
// program's own gate loop, as the runners make them.
benchGate gateTo(std::uint16_t hopPort) {
  tcp::acceptor ln(split::gateLoop(), {asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t port = ln.local_endpoint().port();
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
      split::socksHop{"127.0.0.1:" + std::to_string(hopPort), nullptr}));
  return {std::move(gate), port};
}

int gateMain(int fromPeers, int toLoad, pid_t load) {
  const std::uint16_t sinkPort = receivePort(fromPeers), sshPort = receivePort(fromPeers);
  if (sinkPort == 0 || sshPort == 0) return 1;
  auto alone = gateTo(sinkPort);
  auto chain = gateTo(sshPort);
  int st = 0;
  if (sendPort(toLoad, alone.port) && sendPort(toLoad, chain.port)) waitpid(load, &st, 0);
  alone.gate->Close();
  chain.gate->Close();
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

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * v.size()))];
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
  r.p50 = quantile(us, 0.50);
  r.p90 = quantile(us, 0.90);
  r.p99 = quantile(us, 0.99);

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
  testing::SshdServer sshd;
  if (auto started = sshd.start(); !started) {
    std::fprintf(stderr, "sshd did not start: %s\n", started.message());
    return 1;
  }
  // One forward for the bare path and one behind the gate: sshd's session
  // carries the state of one bulk transfer into the next (through one
  // forward, transfers in a row alternate between about 500 and 320 MiB/s),
  // so two paths sharing a forward would be measured in turns of that state.
  const auto forward = [&sshd](std::uint16_t port) {
    return sshd.startSSH({"-N", "-o", "ExitOnForwardFailure=yes", "-D",
                          "127.0.0.1:" + std::to_string(port), testing::SshdServer::alias()});
  };
  const std::uint16_t sshPort = testing::freePort(), chainSshPort = testing::freePort();
  testing::Child ssh = forward(sshPort);
  testing::Child chainSsh = forward(chainSshPort);
  threadPool pool(io, 8);
  if (!sendPorts(toGate, {upstream.port(), chainSshPort})) return 1;
  if (!sendPorts(toLoad, {streamSink.port(), echoSink.port(), msPort, sshPort, chainSshPort})) {
    return 1;
  }
  if (!sendValue(toLoad, ssh.pid())) return 1;
  char c;
  while (read(stop, &c, 1) > 0) {
  }
  ssh.stop();
  chainSsh.stop();
  return 0;
}

// ---- The load process: measurements --------------------------------------

// The processes whose CPU time and memory are measured.
struct watched {
  pid_t gate = 0;
  pid_t ssh = 0;
};

// One path's set-up samples, and the CPU the gate and ssh spent on them.
struct setUpRun {
  std::vector<double> us;
  std::uint64_t gateNs = 0, sshNs = 0;
  int failed = 0;
};

// Rounds of `samples / rounds` set-ups per path, the paths taking turns, so
// that a drift of the machine falls on all of them alike; after a warm-up
// of every path.
std::map<std::string, setUpRun> interleavedSetUps(asio::io_context& io,
                                                  const std::vector<path>& paths, int samples,
                                                  int rounds, watched w) {
  for (const auto& p : paths) runOn(io, setUpSeries(p, std::max(50, samples / 10)));
  std::map<std::string, setUpRun> runs;
  const int each = std::max(1, samples / rounds);
  for (int r = 0; r < rounds; ++r) {
    for (const auto& p : paths) {
      setUpRun& run = runs[p.name];
      const auto g0 = cpuNs(w.gate), s0 = cpuNs(w.ssh);
      auto us = runOn(io, setUpSeries(p, each));
      run.gateNs += cpuNs(w.gate) - g0;
      run.sshNs += cpuNs(w.ssh) - s0;
      run.failed += each - static_cast<int>(us.size());
      run.us.insert(run.us.end(), us.begin(), us.end());
    }
  }
  return runs;
}

// Sends `n` bytes through an echo relay and reads them back.
asio::awaitable<bool> echoBurst(tcp::socket& s, std::size_t n) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  std::vector<char> out(n, 'b'), in(n);
  // The write's error and count, then the read's pair.
  auto both = co_await (asio::async_write(s, asio::buffer(out), tuple) &&
                        asio::async_read(s, asio::buffer(in), tuple));
  co_return !std::get<0>(both) && !std::get<0>(std::get<2>(both));
}

asio::awaitable<bool> burstAll(std::vector<tcp::socket>& socks, std::size_t from, std::size_t step,
                               std::size_t n) {
  bool ok = true;
  for (std::size_t i = from; i < socks.size(); i += step)
    ok = co_await echoBurst(socks[i], n) && ok;
  co_return ok;
}

// A burst of `n` bytes each way through every relay, 32 relays at a time.
bool burst(asio::io_context& io, std::vector<tcp::socket>& socks, std::size_t n) {
  constexpr std::size_t kWorkers = 32;
  std::vector<std::future<bool>> fs;
  for (std::size_t i = 0; i < kWorkers; ++i) {
    fs.push_back(asio::co_spawn(io, burstAll(socks, i, kWorkers, n), asio::use_future));
  }
  bool ok = true;
  for (auto& f : fs) ok = f.get() && ok;
  return ok;
}

// What `n` idle relays hold in process `pid`, each.
struct perRelay {
  double bytes = 0, descriptors = 0;
};

perRelay per(std::uint64_t rss0, long fd0, pid_t pid, int n) {
  return {(double(rssOf(pid)) - double(rss0)) / n, double(descriptorsOf(pid) - fd0) / n};
}

std::string ratio(double a, double b) {
  char t[32];
  std::snprintf(t, sizeof t, "%.2fx", b > 0 ? a / b : 0.0);
  return t;
}

int loadMain(int fromPeers, int fromGate, watched w, const options& o) {
  const std::uint16_t streamPort = receivePort(fromPeers), echoPort = receivePort(fromPeers),
                      msPort = receivePort(fromPeers), sshPort = receivePort(fromPeers),
                      chainSshPort = receivePort(fromPeers);
  w.ssh = receiveValue<pid_t>(fromPeers);
  const std::uint16_t gatePort = receivePort(fromGate), chainPort = receivePort(fromGate);
  if (streamPort == 0 || echoPort == 0 || msPort == 0 || sshPort == 0 || chainSshPort == 0 ||
      w.ssh <= 0 || gatePort == 0 || chainPort == 0) {
    return 1;
  }
  asio::io_context io;
  threadPool pool(io, o.loadThreads);

  const path direct{"direct", 0, streamPort, echoPort};
  const path ssh{"ssh -D", sshPort, streamPort, echoPort};
  const path chain{"gate + ssh -D", chainPort, streamPort, echoPort};
  const path gate{"gate alone", gatePort, static_cast<std::uint16_t>(sinkMode::stream),
                  static_cast<std::uint16_t>(sinkMode::echo)};
  const path micro{"microsocks", msPort, streamPort, echoPort};
  const path chainForward{"the chain's ssh -D", chainSshPort, streamPort, echoPort};
  for (const path& p : {micro, ssh, chainForward}) {
    const auto readyBy = clock_::now() + 20s;
    while (!runOn(io, setUp(p))) {
      if (clock_::now() > readyBy) {
        std::fprintf(stderr, "%s does not answer on port %u\n", p.name.c_str(), unsigned{p.proxy});
        return 1;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  std::printf(
      "gate_bench: %llu MiB per transfer, %d rounds, %d set-up samples, load threads %d\n"
      "gate process %d (the gate loop), ssh -D process %d\n\n",
      static_cast<unsigned long long>(o.totalMiB), o.rounds, o.samples, o.loadThreads, int(w.gate),
      int(w.ssh));
  const std::uint64_t rssBase = rssOf(w.gate), sshRssBase = rssOf(w.ssh);

  // ---- Set-up
  std::printf("Set-up: connect + SOCKS5 greeting + CONNECT + 1-byte echo, one at a time\n");
  const std::vector<path> setUpPaths{direct, ssh, chain, gate, micro};
  auto setUps = interleavedSetUps(io, setUpPaths, o.samples, o.rounds * 2, w);
  for (const auto& p : setUpPaths) {
    const setUpRun& r = setUps[p.name];
    std::printf("  %-16s p50 %7.1f  p90 %7.1f  p99 %7.1f us%s\n", p.name.c_str(),
                quantile(r.us, 0.5), quantile(r.us, 0.9), quantile(r.us, 0.99),
                r.failed ? "  FAILURES" : "");
  }
  const setUpRun &bareRun = setUps[ssh.name], &chainRun = setUps[chain.name];
  const double bareP50 = quantile(bareRun.us, 0.5), chainP50 = quantile(chainRun.us, 0.5);
  const double gateUsPerSetUp =
      chainRun.gateNs / 1e3 / std::max<std::size_t>(1, chainRun.us.size());
  const double sshUsPerSetUp = bareRun.sshNs / 1e3 / std::max<std::size_t>(1, bareRun.us.size());
  std::printf(
      "  chain p50 %s of bare ssh -D (+%.1f us)\n"
      "  CPU per set-up: gate %.1f us, ssh (bare) %.1f us: gate %s of ssh\n",
      ratio(chainP50, bareP50).c_str(), chainP50 - bareP50, gateUsPerSetUp, sshUsPerSetUp,
      ratio(gateUsPerSetUp, sshUsPerSetUp).c_str());

  // ---- Idle relays
  std::printf("\nIdle relays (the gate alone; ssh -D's channels beside it)\n");
  const auto gate0 = measureSetUp(io, gate, o.samples);
  std::vector<tcp::socket> idle;
  const std::uint64_t rss0 = rssOf(w.gate);
  const long fd0 = descriptorsOf(w.gate);
  const bool smallOk = growIdle(io, gate, idle, o.idleSmall);
  const perRelay fresh = per(rss0, fd0, w.gate, o.idleSmall);
  const bool burstOk = smallOk && burst(io, idle, 256 * 1024);
  // A relay gives its pipe back a second after its stream falls silent.
  std::this_thread::sleep_for(2s);
  const perRelay afterBurst = per(rss0, fd0, w.gate, o.idleSmall);
  const bool largeOk = burstOk && growIdle(io, gate, idle, o.idleLarge);
  const perRelay large = per(rss0, fd0, w.gate, o.idleLarge);
  const auto gateLarge = measureSetUp(io, gate, o.samples);
  for (auto& s : idle) s.close();
  idle.clear();
  std::this_thread::sleep_for(2s);
  const std::uint64_t rssIdleClosed = rssOf(w.gate);
  std::vector<tcp::socket> channels;
  const std::uint64_t sshRss0 = rssOf(w.ssh);
  const long sshFd0 = descriptorsOf(w.ssh);
  const bool channelsOk = growIdle(io, ssh, channels, o.idleSmall);
  const perRelay sshIdle = per(sshRss0, sshFd0, w.ssh, o.idleSmall);
  for (auto& s : channels) s.close();
  channels.clear();
  // The same channels through the chain's forward, so that both forwards
  // come to the bulk phase with the same history.
  growIdle(io, chainForward, channels, o.idleSmall);
  for (auto& s : channels) s.close();
  channels.clear();
  std::printf(
      "  gate, %d fresh:          %6.1f KiB %4.1f descriptors each\n"
      "  gate, %d after a burst:  %6.1f KiB %4.1f descriptors each (256 KiB each way, 2 s "
      "quiet)\n"
      "  gate, %d fresh:         %6.1f KiB %4.1f descriptors each\n"
      "  ssh -D, %d channels:     %6.1f KiB %4.1f descriptors each; gate after a burst %s of "
      "ssh in memory\n"
      "  set-up with %d idle open: p50 %.1f us, %.0f conn/s (16 at once); with none: p50 %.1f "
      "us, %.0f conn/s\n",
      o.idleSmall, fresh.bytes / 1024, fresh.descriptors, o.idleSmall, afterBurst.bytes / 1024,
      afterBurst.descriptors, o.idleLarge, large.bytes / 1024, large.descriptors, o.idleSmall,
      sshIdle.bytes / 1024, sshIdle.descriptors, ratio(afterBurst.bytes, sshIdle.bytes).c_str(),
      o.idleLarge, gateLarge.p50, gateLarge.rate, gate0.p50, gate0.rate);
  std::printf("  gate RSS %.1f MiB with %d idle open, %.1f MiB 2 s after they closed\n",
              (rss0 + large.bytes * o.idleLarge) / 1048576.0, o.idleLarge,
              rssIdleClosed / 1048576.0);
  if (!largeOk || !channelsOk) std::printf("  some idle relays could not be opened\n");

  // ---- Bulk
  std::printf("\nBulk download from the sink (median of %d rounds)\n", o.rounds);
  const std::uint64_t total = o.totalMiB * 1024 * 1024;
  const path paths[] = {direct, ssh, chain, gate, micro};
  std::map<std::pair<std::string, int>, std::vector<double>> runs;
  std::uint64_t gateNs = 0, sshNs = 0, gateBytes = 0, sshBytes = 0, rssPeak = 0;
  for (int r = 0; r < o.rounds; ++r) {
    for (int streams : {1, 16}) {
      for (const auto& p : paths) {
        const auto g0 = cpuNs(w.gate), s0 = cpuNs(w.ssh);
        runs[{p.name, streams}].push_back(bulk(io, p, streams, total));
        rssPeak = std::max(rssPeak, rssOf(w.gate));
        if (p.name == chain.name) {
          gateNs += cpuNs(w.gate) - g0;
          gateBytes += total;
        } else if (p.name == ssh.name) {
          sshNs += cpuNs(w.ssh) - s0;
          sshBytes += total;
        }
      }
    }
  }
  std::map<std::pair<std::string, int>, double> rate;
  for (auto& [k, v] : runs) rate[k] = median(v);
  for (int streams : {1, 16}) {
    std::printf("  %2d stream%s", streams, streams == 1 ? " " : "s");
    for (const auto& p : paths) {
      std::printf("  %s %.0f", p.name.c_str(), rate[{p.name, streams}] / 1048576);
    }
    std::printf(" MiB/s\n             chain %s of bare ssh -D, gate alone %s of direct\n",
                ratio(rate[{chain.name, streams}], rate[{ssh.name, streams}]).c_str(),
                ratio(rate[{gate.name, streams}], rate[{direct.name, streams}]).c_str());
  }
  const double gateUsPerMiB = gateNs / 1e3 / std::max(1.0, gateBytes / 1048576.0);
  const double sshUsPerMiB = sshNs / 1e3 / std::max(1.0, sshBytes / 1048576.0);
  std::printf("  CPU per MiB: gate %.1f us, ssh (bare) %.1f us: gate %s of ssh\n", gateUsPerMiB,
              sshUsPerMiB, ratio(gateUsPerMiB, sshUsPerMiB).c_str());

  // ---- Memory after load
  std::this_thread::sleep_for(2s);
  const std::uint64_t rssAfter = rssOf(w.gate), sshRssAfter = rssOf(w.ssh);
  std::printf(
      "\nGate process RSS: %.1f MiB at the start, %.1f MiB at the peak seen, %.1f MiB after "
      "every relay closed: %s of the start (ssh -D: %.1f to %.1f MiB, %s)\n",
      rssBase / 1048576.0, rssPeak / 1048576.0, rssAfter / 1048576.0,
      ratio(rssAfter, rssBase).c_str(), sshRssBase / 1048576.0, sshRssAfter / 1048576.0,
      ratio(sshRssAfter, sshRssBase).c_str());

  std::printf("\nTargets\n");
  bool all = true;
  auto target = [&](bool ok, const std::string& what) {
    all = all && ok;
    std::printf("  %s  %s\n", verdict(ok), what.c_str());
  };
  target(chainRun.failed == 0 && chainP50 <= bareP50 + 150, "set-up p50 <= bare ssh -D + 150 us");
  target(gateUsPerMiB <= 0.25 * sshUsPerMiB, "gate CPU per MiB <= 0.25x ssh's");
  target(gateUsPerSetUp <= sshUsPerSetUp, "gate CPU per set-up <= ssh's");
  target(smallOk && fresh.bytes <= 20 * 1024 && fresh.descriptors <= 2,
         "fresh idle relay <= 20 KiB and 2 descriptors");
  target(burstOk && afterBurst.bytes <= 20 * 1024 && afterBurst.descriptors <= 2,
         "idle relay after a burst <= 20 KiB and 2 descriptors");
  target(rssAfter <= 1.5 * rssBase, "RSS after every relay closed <= 1.5x the start");
  for (int streams : {1, 16}) {
    const std::string n = std::to_string(streams) + (streams == 1 ? " stream" : " streams");
    target(rate[{chain.name, streams}] >= 0.99 * rate[{ssh.name, streams}],
           "chain >= 0.99x bare ssh -D, " + n);
    target(rate[{gate.name, streams}] >= 0.9 * rate[{direct.name, streams}],
           "gate alone >= 0.9x direct, " + n);
  }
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
                 "[--idle-small=N] [--idle-large=N] [--load-threads=N]\n");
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
  std::string why;
  if (!testing::enterPrivateNamespace(why)) {
    std::fprintf(stderr, "gate_bench needs a private network namespace (root): %s\n", why.c_str());
    return 1;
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
    const int rc = loadMain(toLoad[0], gateToLoad[0], {gatePid, 0}, o);
    std::fflush(stdout);
    _exit(rc);
  }
  for (int fd : {toGate[1], toLoad[0], toLoad[1], gateToLoad[0], stop[0]}) close(fd);
  const int rc = gateMain(toGate[0], gateToLoad[1], load);
  close(stop[1]);
  waitpid(peers, nullptr, 0);
  return rc;
}

}  // namespace
}  // namespace tolm::bench

int main(int argc, char** argv) {
  return tolm::bench::run(argc, argv);
}
