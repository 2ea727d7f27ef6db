// The far ends of the gate benchmark, all on 127.0.0.1: a sink that either
// streams bytes without end or echoes what it reads, and a minimal SOCKS5
// server (no authentication) that is itself the sink, so that a relay in
// front of it is the only cost on the path.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

namespace tolm::bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What a sink does with a connection. Through the SOCKS sink the mode is the
// port of the CONNECT request; any other port echoes.
enum class sinkMode : std::uint16_t { stream = 1, echo = 7 };

// A plain listener whose every connection is served in one mode.
class sinkServer {
 public:
  sinkServer(asio::io_context& io, sinkMode mode);
  std::uint16_t port() const;

 private:
  tcp::acceptor ln_;
};

// SOCKS5 without authentication; after CONNECT the connection is a sink.
class socksSink {
 public:
  explicit socksSink(asio::io_context& io);
  std::uint16_t port() const;

 private:
  tcp::acceptor ln_;
};

}  // namespace tolm::bench
