/*
 * Opens client connections to a sink on loopback, directly or through a SOCKS5 proxy, and moves
 * bytes over them. setUp builds on openPath, which sends the greeting and then the CONNECT through
 * exchange on one socket, in that order. An I/O error arrives as a value through kTuple and
 * becomes false or an empty optional.
 */
#include "benchclient.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <vector>

namespace tolm::bench {

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// `expect` must lie between 2 and 16: two bytes are inspected below and buf holds sixteen.
asio::awaitable<bool> exchange(tcp::socket& s, asio::const_buffer send, std::size_t expect) {
  if (auto [ec, n] = co_await asio::async_write(s, send, kTuple); ec) co_return false;
  std::array<unsigned char, 16> buf;
  auto [ec, n] = co_await asio::async_read(s, asio::buffer(buf.data(), expect), kTuple);
  co_return !ec && buf[0] == 0x05 && buf[1] == 0x00;
}

}  // namespace

asio::awaitable<std::optional<tcp::socket>> openPath(const path& p, sinkMode mode) {
  tcp::socket s(co_await asio::this_coro::executor);
  const auto dest = mode == sinkMode::stream ? p.streamPort : p.echoPort;
  // The first hop is the proxy if there is one; `dest` then travels only inside the CONNECT
  // request.
  const auto first = p.proxy != 0 ? p.proxy : dest;
  auto [cec] = co_await s.async_connect({asio::ip::make_address("127.0.0.1"), first}, kTuple);
  if (cec) co_return std::nullopt;
  s.set_option(tcp::no_delay(true));
  if (p.proxy == 0) co_return std::move(s);

  static constexpr unsigned char kGreet[] = {0x05, 0x01, 0x00};
  if (!co_await exchange(s, asio::buffer(kGreet), 2)) co_return std::nullopt;
  const unsigned char request[] = {0x05,
                                   0x01,
                                   0x00,
                                   0x01,
                                   127,
                                   0,
                                   0,
                                   1,
                                   static_cast<unsigned char>(dest >> 8),
                                   static_cast<unsigned char>(dest & 0xff)};
  // Reads exactly the 10 bytes of a reply with an IPv4 address, so sink bytes right behind it stay
  // in the socket for the caller.
  if (!co_await exchange(s, asio::buffer(request), 10)) co_return std::nullopt;
  co_return std::move(s);
}

asio::awaitable<bool> drain(tcp::socket& s, std::uint64_t n) {
  std::vector<char> buf(256 * 1024);
  while (n > 0) {
    auto [ec, got] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    if (ec) co_return false;
    // A read may bring more than is still wanted: with n = 100 and got = 4096, n becomes 0 instead
    // of wrapping around.
    n -= std::min<std::uint64_t>(n, got);
  }
  co_return true;
}

asio::awaitable<std::optional<tcp::socket>> setUp(const path& p) {
  auto s = co_await openPath(p, sinkMode::echo);
  if (!s) co_return std::nullopt;
  char b = 'p';
  if (auto [ec, n] = co_await asio::async_write(*s, asio::buffer(&b, 1), kTuple); ec) {
    co_return std::nullopt;
  }
  if (auto [ec, n] = co_await asio::async_read(*s, asio::buffer(&b, 1), kTuple); ec) {
    co_return std::nullopt;
  }
  co_return s;
}

}  // namespace tolm::bench
