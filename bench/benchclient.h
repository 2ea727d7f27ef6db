// The client side of the gate benchmark: opening a connection to a sink by
// one path (direct, or through a SOCKS5 relay), bulk reads, and the
// set-up of one connection up to its first echoed byte.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "benchpeers.h"

namespace tolm::bench {

// The way to the sink. With a proxy, the CONNECT request names 127.0.0.1 and
// the destination port of the mode; without one, that port is the sink's.
struct path {
  std::string name;
  std::uint16_t proxy = 0;  // 0: direct
  std::uint16_t streamPort = 0;
  std::uint16_t echoPort = 0;
};

// A connection to the sink in `mode`, ready for its bytes; none on any
// failure.
asio::awaitable<std::optional<tcp::socket>> openPath(const path& p, sinkMode mode);

// Reads `n` bytes from a streaming sink; false when the connection ended
// first.
asio::awaitable<bool> drain(tcp::socket& s, std::uint64_t n);

// Opens an echo connection and sends one byte back and forth.
asio::awaitable<std::optional<tcp::socket>> setUp(const path& p);

}  // namespace tolm::bench
