// The POSIX sh that the panel sends to a server's "sh -s". It only reads
// /proc, df, uname and /etc/os-release, and answers in marker lines that
// begin with "TV_", each reply ending with the line "TV_END=1". It runs the
// same under dash, bash and busybox sh.
#pragma once

#include <string>
#include <string_view>

namespace tolmvps {

inline constexpr std::string_view kEndLine = "TV_END=1";

// Defines the functions below in the session's shell, then answers TV_END.
std::string_view sessionPrelude();
// One look at the server: CPU, memory, swap, load, uptime, network, disks,
// kernel and OS (parseReading reads the answer).
inline constexpr std::string_view kSampleCall = "tv_sample\n";
// Nothing but the end line: the round trip through the connection.
inline constexpr std::string_view kPingCall = "echo TV_END=1\n";

}  // namespace tolmvps
