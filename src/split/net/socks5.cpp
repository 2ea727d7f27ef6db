/*
 * Speaks the client side of SOCKS5 on a connected socket: socks5Greet settles the method and logs
 * in if needed, then socks5Request asks for the target, in that order on the same connection. Both
 * build their messages with the byte functions here and send and read them through writeAll and
 * readExact under one shared limit. The CONNECT reply has a variable length, so connectReply tells
 * the read loop how many bytes to fetch next. After an error the exchange may have stopped midway,
 * and neither step closes the socket; that is left to the caller.
 */
#include "split/net/socks5.h"

#include <boost/asio/ip/address.hpp>

namespace tolm::split {

namespace {

constexpr std::uint8_t kVersion = 0x05;

}  // namespace

std::array<std::uint8_t, 3> greetingBytes(std::uint8_t method) {
  return {kVersion, 0x01, method};
}

result<std::string> loginBytes(std::string_view user, std::string_view pass) {
  // A longer value would not fit its one-byte length and would garble the
  // message; the configuration never stores one.
  if (user.size() > 255 || pass.size() > 255) return error("用户名和密码最长 255 字节");
  std::string m;
  m.reserve(3 + user.size() + pass.size());
  // The login message has its own version byte, 1 and not 5. User "ab" with password "xyz" gives
  // 01 02 61 62 03 78 79 7a, which is 3 + 2 + 3 = 8 bytes.
  m.push_back(0x01);
  m.push_back(static_cast<char>(user.size()));
  m.append(user);
  m.push_back(static_cast<char>(pass.size()));
  m.append(pass);
  return m;
}

result<std::string> requestBytes(std::string_view host, std::uint16_t port) {
  if (host.size() > 255) return error("主机名太长");
  // Version 5, command CONNECT, and the reserved zero byte.
  std::string m{'\x05', '\x01', '\x00'};
  // A zone ("fe80::1%eth0") makes the host a name for the peer to handle.
  boost::system::error_code ec = asio::error::invalid_argument;
  asio::ip::address ip;
  // When parsing is skipped, ec keeps its initial error, and that sends the host to the name
  // branch below.
  if (host.find('%') == std::string_view::npos) ip = asio::ip::make_address(std::string(host), ec);
  if (!ec && ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
  }
  if (!ec && ip.is_v4()) {
    m.push_back(0x01);
    for (auto b : ip.to_v4().to_bytes()) m.push_back(static_cast<char>(b));
  } else if (!ec) {
    m.push_back(0x04);
    for (auto b : ip.to_v6().to_bytes()) m.push_back(static_cast<char>(b));
  } else {
    m.push_back(0x03);
    m.push_back(static_cast<char>(host.size()));
    m.append(host);
  }
  // The port goes high byte first: 443 is sent as 01 bb.
  m.push_back(static_cast<char>(port >> 8));
  m.push_back(static_cast<char>(port & 0xff));
  return m;
}

status checkChoice(std::span<const std::uint8_t, 2> reply, std::uint8_t offered) {
  if (reply[0] == kVersion && reply[1] == offered) return {};
  // The hint about a login is given only when the peer answered as version 5 and no login was
  // offered; otherwise it would mislead.
  if (offered == kMethodNone && reply[0] == kVersion) {
    return error("SOCKS 握手被拒绝（可能需要用户名密码）");
  }
  return error("SOCKS 握手被拒绝");
}

status checkLogin(std::span<const std::uint8_t, 2> reply) {
  if (reply[1] == 0x00) return {};
  return error("用户名或密码不对");
}

status connectReply::feed(std::span<const std::uint8_t> bytes) {
  switch (stage_) {
    case stage::head:
      // The reply code is checked before the address type, so a refusal is reported by its code
      // whatever address follows it.
      if (bytes[1] != 0x00) {
        stage_ = stage::done;
        need_ = 0;
        return error("SOCKS 连接被拒绝（代码 " + std::to_string(bytes[1]) + "）");
      }
      switch (bytes[3]) {
        case 0x01:
          stage_ = stage::rest;
          // What is left after the head: a 4-byte IPv4 address and the 2-byte port.
          need_ = 4 + 2;
          return {};
        case 0x04:
          stage_ = stage::rest;
          need_ = 16 + 2;
          return {};
        case 0x03:
          stage_ = stage::nameLength;
          need_ = 1;
          return {};
        default:
          stage_ = stage::done;
          need_ = 0;
          return error("SOCKS 应答格式不对");
      }
    case stage::nameLength:
      stage_ = stage::rest;
      // The length byte counts the name alone, so 11 means 13 more bytes with the port, and 0
      // still leaves the 2 port bytes. Widening to size_t comes before the addition.
      need_ = std::size_t{bytes[0]} + 2;
      return {};
    case stage::rest:
    case stage::done:
      break;
  }
  // The bound address and port are consumed without being looked at; reading them only clears them
  // from the stream ahead of the tunnelled data.
  stage_ = stage::done;
  need_ = 0;
  return {};
}

asio::awaitable<status> socks5Greet(tcp::socket& conn, std::string_view user, std::string_view pass,
                                    ioLimit limit) {
  const std::uint8_t method = user.empty() ? kMethodNone : kMethodLogin;
  std::string login;
  // Built before the greeting is sent, so that a value too long fails while the connection is
  // still untouched.
  if (method == kMethodLogin) {
    auto m = loginBytes(user, pass);
    if (!m) co_return m.err();
    login = std::move(*m);
  }
  auto hello = greetingBytes(method);
  if (auto w = co_await writeAll(conn, asio::buffer(hello), limit); !w) co_return w.err();

  std::array<std::uint8_t, 2> reply{};
  if (auto r = co_await readExact(conn, asio::buffer(reply), limit); !r) {
    co_return error::wrap("SOCKS 握手失败：" + r.err().message, r.err());
  }
  if (auto c = checkChoice(reply, method); !c) co_return c;
  // With no authentication chosen, the server expects the CONNECT request next, so no login may be
  // sent.
  if (method == kMethodNone) co_return status{};

  if (auto w = co_await writeAll(conn, asio::buffer(login), limit); !w) co_return w.err();
  if (auto r = co_await readExact(conn, asio::buffer(reply), limit); !r) {
    co_return error::wrap("认证失败：" + r.err().message, r.err());
  }
  co_return checkLogin(reply);
}

asio::awaitable<status> socks5Request(tcp::socket& conn, std::string_view host, std::uint16_t port,
                                      ioLimit limit) {
  auto req = requestBytes(host, port);
  if (!req) co_return req.err();
  if (auto w = co_await writeAll(conn, asio::buffer(*req), limit); !w) co_return w.err();

  connectReply reply;
  std::array<std::uint8_t, connectReply::kMaxSize> buf{};
  // Each piece overwrites the buffer from its start, as feed() needs only the current one. An IPv4
  // reply takes reads of 4 and 6 bytes; one with an 11-byte name takes 4, 1 and 13.
  while (!reply.done()) {
    const std::size_t n = reply.need();
    if (auto r = co_await readExact(conn, asio::buffer(buf.data(), n), limit); !r) {
      // A failed read leaves the stage unchanged, so atHead() still tells whether the head was the
      // part being awaited.
      if (reply.atHead()) co_return error::wrap("SOCKS 连接失败：" + r.err().message, r.err());
      co_return r.err();
    }
    if (auto f = reply.feed({buf.data(), n}); !f) co_return f;
  }
  co_return status{};
}

}  // namespace tolm::split
