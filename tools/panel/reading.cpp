/*
 * Turns the status text a server sends back into numbers for the panel. parseReading takes lines
 * of the form TV_KEY=value, in any order, and builds a reading of raw counters; other lines are
 * skipped. derive turns a reading into a sample, comparing it with the previous one where a rate
 * is wanted. parseReading makes sure that available memory, free swap and used disk do not exceed
 * their totals, and derive's unsigned subtractions depend on that.
 */
#include "reading.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace tolmvps {

namespace {

// Bounds how much a server's answer can make us store.
constexpr std::size_t kMaxMounts = 64;

bool toU64(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v cannot wrap. With v at 1844674407370955161 a next digit of 5
    // gives exactly the largest value and passes, while 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

bool toDouble(std::string_view s, double& out) {
  if (s.empty() || s.size() > 32) return false;
  // strtod needs a terminated string, which a string_view does not promise.
  std::string t(s);
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The whole text must be used up, and "inf" and "nan", which strtod accepts, are refused.
  if (end != t.c_str() + t.size() || !std::isfinite(v) || v < 0) return false;
  out = v;
  return true;
}

// Mounts that are memory or kernel bookkeeping, not disks.
bool isDisk(const std::string& fs, const std::string& mount) {
  for (std::string_view skip : {"tmpfs", "devtmpfs", "udev", "none", "overlay", "shm", "proc",
                                "sysfs", "cgroup", "efivarfs"}) {
    if (fs == skip) return false;
  }
  for (std::string_view under : {"/proc", "/sys", "/dev", "/run", "/snap"}) {
    // The added slash keeps the match to whole path parts: /run/user is skipped, /running is not.
    if (mount == under || mount.rfind(std::string(under) + "/", 0) == 0) return false;
  }
  return mount.size() > 0 && mount[0] == '/';
}

tolm::error bad(std::string_view what) {
  return tolm::error("服务器返回的状态无法识别（" + std::string(what) + "）");
}

}  // namespace

tolm::result<reading> parseReading(std::string_view text) {
  reading r;
  bool cpu = false, memTotal = false, memAvail = false, load = false, up = false;
  std::uint64_t memFree = 0, buffers = 0, cached = 0;
  for (const std::string& line : tolm::splitOn(text, '\n')) {
    auto eq = line.find('=');
    if (line.rfind("TV_", 0) != 0 || eq == std::string::npos) continue;
    // For "TV_CPU=cpu 1 2" eq is 6, so the key is the 3 characters from position 3.
    std::string key = line.substr(3, eq - 3);
    std::string value = line.substr(eq + 1);
    std::vector<std::string> f = tolm::splitFields(value);
    if (key == "CPU") {
      if (f.size() < 5 || f[0] != "cpu") return bad("/proc/stat");
      std::uint64_t total = 0;
      // Stops at field 8 because Linux already counts the guest times after it within user and
      // nice. Fields 4 and 5, idle and iowait, both count as idle: "cpu 100 0 50 800 50" gives
      // total 1000, idle 850.
      for (std::size_t i = 1; i < f.size() && i <= 8; ++i) {
        std::uint64_t v = 0;
        if (!toU64(f[i], v) || total + v < total) return bad("/proc/stat");
        total += v;
        if (i == 4 || i == 5) r.cpu.idle += v;
      }
      r.cpu.total = total;
      cpu = true;
    } else if (key == "MEM") {
      std::uint64_t kb = 0;
      // Expects just the name and the number, so a trailing "kB" is refused. The limit of 2^44 kB
      // keeps the bytes at 2^54 or less, and sums of them from overflowing.
      if (f.size() != 2 || !toU64(f[1], kb) || kb > (1ULL << 44)) return bad("/proc/meminfo");
      std::uint64_t bytes = kb * 1024;
      if (f[0] == "MemTotal:") r.memTotal = bytes, memTotal = true;
      else if (f[0] == "MemAvailable:") r.memAvailable = bytes, memAvail = true;
      else if (f[0] == "MemFree:") memFree = bytes;
      else if (f[0] == "Buffers:") buffers = bytes;
      else if (f[0] == "Cached:") cached = bytes;
      else if (f[0] == "SwapTotal:") r.swapTotal = bytes;
      else if (f[0] == "SwapFree:") r.swapFree = bytes;
    } else if (key == "LOAD") {
      if (f.size() < 3 || !toDouble(f[0], r.load1) || !toDouble(f[1], r.load5) ||
          !toDouble(f[2], r.load15))
        return bad("/proc/loadavg");
      load = true;
    } else if (key == "UP") {
      if (f.empty() || !toDouble(f[0], r.uptime)) return bad("/proc/uptime");
      up = true;
    } else if (key == "NET") {
      // "eth0: rx_bytes rx_packets ... (8 receive fields) tx_bytes ..."
      auto colon = value.find(':');
      if (colon == std::string::npos) return bad("/proc/net/dev");
      // Cut at the colon, not at spaces, because a counter may follow it directly, as in
      // "eth0:123".
      std::string name(tolm::trimSpace(std::string_view(value).substr(0, colon)));
      std::vector<std::string> n = tolm::splitFields(value.substr(colon + 1));
      std::uint64_t rx = 0, tx = 0;
      if (n.size() < 9 || !toU64(n[0], rx) || !toU64(n[8], tx)) return bad("/proc/net/dev");
      // Loopback traffic never leaves the machine; all other interfaces are added up.
      if (name != "lo") r.rxBytes += rx, r.txBytes += tx;
    } else if (key == "DF") {
      // POSIX df -k: filesystem, 1K-blocks, used, available, capacity, mount.
      std::uint64_t total = 0, used = 0;
      if (f.size() < 6 || !toU64(f[1], total) || !toU64(f[2], used) || used > total ||
          total > (1ULL << 44))
        continue;  // df of a busy mount may say "-"; the other mounts still count
      std::string mount = f[5];
      // A mount point with spaces was split into several fields: "/mnt/my" and "disk" become
      // "/mnt/my disk" again.
      for (std::size_t i = 6; i < f.size(); ++i) mount += " " + f[i];
      if (!isDisk(f[0], mount) || total == 0 || r.mounts.size() >= kMaxMounts) continue;
      r.mounts.push_back({mount, total * 1024, used * 1024});
    } else if (key == "KERNEL") {
      // The cut at 128 bytes can split a character; the UTF-8 check at the end then clears the
      // text.
      r.kernel = std::string(tolm::trimSpace(value)).substr(0, 128);
    } else if (key == "OS") {
      std::string os(tolm::trimSpace(value));
      // Needs two characters, so a lone quote is not taken for a pair.
      if (os.size() >= 2 && (os.front() == '"' || os.front() == '\'') && os.back() == os.front())
        os = os.substr(1, os.size() - 2);
      r.os = os.substr(0, 128);
    }
  }
  if (!cpu) return bad("缺少 /proc/stat");
  if (!memTotal || r.memTotal == 0) return bad("缺少 /proc/meminfo");
  if (!load) return bad("缺少 /proc/loadavg");
  if (!up) return bad("缺少 /proc/uptime");
  // Older kernels do not report MemAvailable, so it is estimated. The min keeps it within the
  // total, as the next check demands.
  if (!memAvail) r.memAvailable = std::min(r.memTotal, memFree + buffers + cached);
  if (r.memAvailable > r.memTotal || r.swapFree > r.swapTotal) return bad("/proc/meminfo");
  if (!tolm::validUTF8(r.kernel)) r.kernel.clear();
  if (!tolm::validUTF8(r.os)) r.os.clear();
  // The mount is kept under a placeholder name, so its space still counts in the disk sums.
  for (mountUse& m : r.mounts)
    if (!tolm::validUTF8(m.mount)) m.mount = "?";
  return r;
}

sample derive(const reading& cur, const reading* prev, double seconds, long long now) {
  sample s;
  s.t = now;
  s.memTotal = static_cast<double>(cur.memTotal);
  s.memUsed = static_cast<double>(cur.memTotal - cur.memAvailable);
  s.swapTotal = static_cast<double>(cur.swapTotal);
  s.swapUsed = static_cast<double>(cur.swapTotal - cur.swapFree);
  for (const mountUse& m : cur.mounts) {
    s.diskTotal += static_cast<double>(m.total);
    s.diskUsed += static_cast<double>(m.used);
  }
  s.load1 = cur.load1;
  // Without an earlier reading there is no rate, and cpu, rx and tx keep their defaults from
  // sample.
  if (prev && seconds > 0) {
    // Counters that went backwards, as after a reboot, give no figure. The strict > also rules out
    // dividing by zero.
    if (cur.cpu.total > prev->cpu.total && cur.cpu.idle >= prev->cpu.idle) {
      double dt = static_cast<double>(cur.cpu.total - prev->cpu.total);
      double di = static_cast<double>(cur.cpu.idle - prev->cpu.idle);
      // If total grows by 200 and idle by 150, that is 100 * (1 - 0.75) = 25 percent busy. The
      // clamp covers idle growing by more than total.
      s.cpu = std::clamp(100.0 * (1.0 - di / dt), 0.0, 100.0);
    }
    if (cur.rxBytes >= prev->rxBytes && cur.txBytes >= prev->txBytes) {
      // 3000 more bytes over 2 seconds give 1500 bytes a second.
      s.rx = static_cast<double>(cur.rxBytes - prev->rxBytes) / seconds;
      s.tx = static_cast<double>(cur.txBytes - prev->txBytes) / seconds;
    }
  }
  return s;
}

}  // namespace tolmvps
