// The SOCKS5 client steps (RFC 1928, with the user name/password login of
// RFC 1929; CONNECT only). Each step works on one connection owned by its
// caller and keeps no state between calls. Every read takes exactly the bytes
// the protocol announces, so the bytes after a reply stay in the socket for
// the caller.
//
// The byte-level pieces (the messages sent and the checks of the replies) are
// plain functions below the two steps, for tests and fuzzing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "split/net/io.h"

namespace tolm::split {

// The method negotiation: offers method 2 (user name/password) when `user` is
// not empty, else method 0, and logs in with method 2. Every read and write
// must finish within `limit`.
//   Errors: a write error as it is; "SOCKS 握手失败：%w" (reading the choice);
//   "SOCKS 握手被拒绝（可能需要用户名密码）" (05 and another method to an offer of
//   0); "SOCKS 握手被拒绝" (every other refusal); "认证失败：%w" (reading the login
//   reply); "用户名或密码不对"; "用户名和密码最长 255 字节" before anything is sent.
asio::awaitable<status> socks5Greet(tcp::socket& conn, std::string_view user, std::string_view pass,
                                    ioLimit limit = {});

// One CONNECT request for host:port and its reply, bound address included.
// The host is sent as an IPv4 address (also from its IPv4-mapped IPv6 form),
// an IPv6 address, or a name that the peer resolves.
//   Errors: "主机名太长" before anything is sent; a write error as it is;
//   "SOCKS 连接失败：%w" (reading the reply head); "SOCKS 连接被拒绝（代码 %d）";
//   "SOCKS 应答格式不对"; a read error of the bound address as it is.
asio::awaitable<status> socks5Request(tcp::socket& conn, std::string_view host, std::uint16_t port,
                                      ioLimit limit = {});

// ---- Byte-level pieces ---------------------------------------------------

inline constexpr std::uint8_t kMethodNone = 0x00;
inline constexpr std::uint8_t kMethodLogin = 0x02;

// 05 01 <method>.
std::array<std::uint8_t, 3> greetingBytes(std::uint8_t method);
// The RFC 1929 login message; "用户名和密码最长 255 字节" when either is too long.
result<std::string> loginBytes(std::string_view user, std::string_view pass);
// The CONNECT request; "主机名太长" for a host longer than 255 bytes.
result<std::string> requestBytes(std::string_view host, std::uint16_t port);

// The server's choice for an offer of `offered`.
status checkChoice(std::span<const std::uint8_t, 2> reply, std::uint8_t offered);
// The login reply: only its status byte counts.
status checkLogin(std::span<const std::uint8_t, 2> reply);

// A CONNECT reply, read in steps: read exactly need() bytes, hand them to
// feed(), and repeat until done(). feed() fails for a refused or malformed
// reply, which ends it.
class connectReply {
 public:
  std::size_t need() const { return need_; }
  bool done() const { return stage_ == stage::done; }
  // True while the first four bytes are awaited.
  bool atHead() const { return stage_ == stage::head; }
  // REQUIRES: !done() and bytes.size() == need().
  status feed(std::span<const std::uint8_t> bytes);

  // The longest reply: head, name length, 255 name bytes and the port.
  static constexpr std::size_t kMaxSize = 4 + 1 + 255 + 2;

 private:
  enum class stage { head, nameLength, rest, done };
  stage stage_ = stage::head;
  std::size_t need_ = 4;
};

}  // namespace tolm::split
