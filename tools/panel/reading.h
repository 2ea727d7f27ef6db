// What one look at a server yields, parsed from the marker lines of the
// sampling script (scripts.h), and the figures derived from two looks.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolmvps {

struct cpuTimes {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;  // idle + iowait
};

struct mountUse {
  std::string mount;
  std::uint64_t total = 0;  // bytes
  std::uint64_t used = 0;
};

// The raw state of a server at one moment.
struct reading {
  cpuTimes cpu;
  std::uint64_t memTotal = 0, memAvailable = 0;  // bytes
  std::uint64_t swapTotal = 0, swapFree = 0;
  double load1 = 0, load5 = 0, load15 = 0;
  double uptime = 0;  // seconds
  std::uint64_t rxBytes = 0, txBytes = 0;  // all interfaces but loopback
  std::vector<mountUse> mounts;
  std::string kernel;
  std::string os;
};

// Parses the lines between the sampling script's begin and end markers. An
// error names what was missing or malformed (the server's /proc is not what
// Linux writes); its text is for the user.
tolm::result<reading> parseReading(std::string_view text);

// The figures kept in the history. Negative means unknown (the first look
// after connecting has no earlier counters to compare with).
struct sample {
  long long t = 0;  // Unix seconds
  double cpu = -1;  // percent
  double memUsed = 0, memTotal = 0;
  double swapUsed = 0, swapTotal = 0;
  double diskUsed = 0, diskTotal = 0;
  double rx = -1, tx = -1;  // bytes per second
  double load1 = 0;
  double ping = -1;  // milliseconds
};

// The sample at `now` from reading `cur`, with rates against `prev` taken
// `seconds` earlier (none when there is no earlier reading or a counter went
// backwards, as after a reboot).
sample derive(const reading& cur, const reading* prev, double seconds, long long now);

}  // namespace tolmvps
