/*
 * Runs the servers the benchmark connects to, as coroutines on the caller's io_context. Each
 * constructor binds and listens, then spawns acceptLoop, which starts one detached coroutine per
 * connection. A sinkServer connection goes straight to serveMode; a socksSink connection first
 * passes the handshake in serveSocks, which derives the mode from the requested port and hands the
 * socket on. Nothing is accepted until the io_context runs.
 */
#include "benchpeers.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <vector>

namespace tolm::bench {

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Port 0 lets the system pick a free port, which port() reads back from the bound acceptor.
tcp::endpoint loopback() {
  return {asio::ip::make_address("127.0.0.1"), 0};
}

asio::awaitable<void> serveMode(tcp::socket s, sinkMode mode) {
  s.set_option(tcp::no_delay(true));
  if (mode == sinkMode::stream) {
    static const std::vector<char> chunk(64 * 1024, 'x');
    // Left only by co_return on a write error, so the echo loop below is reached in the other mode
    // alone.
    for (;;) {
      auto [ec, n] = co_await asio::async_write(s, asio::buffer(chunk), kTuple);
      if (ec) co_return;
    }
  }
  std::array<char, 4096> buf;
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    if (ec) co_return;
    auto [wec, m] = co_await asio::async_write(s, asio::buffer(buf.data(), n), kTuple);
    if (wec) co_return;
  }
}

asio::awaitable<void> serveSocks(tcp::socket s) {
  // Fits the longest read, a 255-byte name plus 2 port bytes. Every readN overwrites from the
  // start, so a field must be used before the next call.
  std::array<unsigned char, 262> buf;
  auto readN = [&](std::size_t n) -> asio::awaitable<bool> {
    auto [ec, got] = co_await asio::async_read(s, asio::buffer(buf.data(), n), kTuple);
    co_return !ec;
  };
  if (!co_await readN(2) || buf[0] != 0x05) co_return;
  if (!co_await readN(buf[1])) co_return;
  static constexpr unsigned char kChosen[] = {0x05, 0x00};
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(kChosen), kTuple); ec) co_return;
  // Version, command, reserved byte and address type; only command 1, CONNECT, is served.
  if (!co_await readN(4) || buf[1] != 0x01) co_return;
  std::size_t addr = 0;
  switch (buf[3]) {
    case 0x01:
      addr = 4;
      break;
    case 0x04:
      addr = 16;
      break;
    case 0x03:
      if (!co_await readN(1)) co_return;
      addr = buf[0];
      break;
    default:
      co_return;
  }
  if (!co_await readN(addr + 2)) co_return;
  // The port follows the address in network byte order: for IPv4, addr is 4, and buf[4] = 0,
  // buf[5] = 7 give port 7. The address itself is read but never used.
  const auto port = static_cast<std::uint16_t>(buf[addr] << 8 | buf[addr + 1]);
  static constexpr unsigned char kDone[] = {0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(kDone), kTuple); ec) co_return;
  const auto mode =
      port == static_cast<std::uint16_t>(sinkMode::stream) ? sinkMode::stream : sinkMode::echo;
  co_await serveMode(std::move(s), mode);
}

// Keeps a reference to the acceptor, which must stay in place while the loop runs.
template <class Serve>
asio::awaitable<void> acceptLoop(tcp::acceptor& ln, Serve serve) {
  for (;;) {
    auto [ec, s] = co_await ln.async_accept(kTuple);
    // A cancelled or closed acceptor ends the loop; after any other error it accepts again.
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) continue;
    asio::co_spawn(ln.get_executor(), serve(std::move(s)), asio::detached);
  }
}

}  // namespace

sinkServer::sinkServer(asio::io_context& io, sinkMode mode) : ln_(io, loopback()) {
  ln_.listen(4096);
  asio::co_spawn(io,
                 acceptLoop(ln_, [mode](tcp::socket s) { return serveMode(std::move(s), mode); }),
                 asio::detached);
}

std::uint16_t sinkServer::port() const {
  return ln_.local_endpoint().port();
}

socksSink::socksSink(asio::io_context& io) : ln_(io, loopback()) {
  ln_.listen(4096);
  asio::co_spawn(io, acceptLoop(ln_, [](tcp::socket s) { return serveSocks(std::move(s)); }),
                 asio::detached);
}

std::uint16_t socksSink::port() const {
  return ln_.local_endpoint().port();
}

}  // namespace tolm::bench
