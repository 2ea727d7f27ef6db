// An upstream chain: the loopback port of an exit's SSH dynamic forward,
// optionally followed by a landing (a SOCKS5 proxy that the exit's server
// reaches). A socksHop is made once per run of a forward and never changed,
// so any number of tasks may read and open it at once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/stop.h"
#include "split/net/io.h"

namespace tolm::split {

// A landing as a hop. Lives in memory only; Pass is never written, logged or
// shown.
struct landingHop {
  std::string Host;  // an IP address without brackets, or a host name
  int Port = 0;
  std::string User;  // empty: no authentication
  std::string Pass;  // the plain password; empty when User is
};

struct socksHop {
  std::string Addr;  // "127.0.0.1:<port>" of the dynamic forward
  std::shared_ptr<const landingHop> Landing;

  // Opens the chain up to its last hop: a TCP connection to Addr (at most
  // 5 seconds), then within 20 seconds, or the earlier deadline of `ctx`, the
  // method negotiation with the forward and, with a landing, a CONNECT to it
  // and the negotiation with the landing. `ctx` also ends the work when it
  // fires; without it only the two limits apply.
  //
  // On success the connection has passed the method negotiation of the last
  // hop and nothing else: the next bytes on it must be a SOCKS5 request. The
  // caller owns it. On failure no connection is left open.
  //   Errors: the dial error as it is; the errors of socks5Greet; with a
  //   landing "从 VPS 连不上住宅 IP：%w" and "住宅 IP：%w" around the inner error.
  // REQUIRES: this hop outlives the returned awaitable.
  asio::awaitable<result<tcp::socket>> open(std::optional<stopSignal> ctx = std::nullopt) const;
};

}  // namespace tolm::split
