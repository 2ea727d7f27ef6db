// A TCP connection made for a libssh session: dialed with Asio under a limit
// and a stop signal, then used by libssh through its descriptor.
//
// libssh's blocking calls cannot be woken from another thread; shutdown() is
// how a stop signal cuts them short (they fail at once). shutdown() may be
// called from any thread; everything else from the owning thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stop.h"

namespace tolm::onboarding {

class tcpConn {
 public:
  struct impl;
  explicit tcpConn(std::unique_ptr<impl> p);
  ~tcpConn();
  tcpConn(const tcpConn&) = delete;
  tcpConn& operator=(const tcpConn&) = delete;

  // The socket's descriptor, still owned by this object.
  int fd() const;
  // "ip:port" (IPv6 in brackets) of the peer.
  const std::string& remoteAddr() const;
  // Ends both directions; blocked readers and writers fail.
  void shutdown();
  // Gives the descriptor away: this object no longer closes it.
  int release();

 private:
  std::unique_ptr<impl> p_;
};

// Connects to host:port. Errors read like "lookup HOST: no such host",
// "dial tcp ADDR: connection refused" or, when `limit` passes or `stop`
// fires first, "dial tcp ADDR: i/o timeout".
result<std::unique_ptr<tcpConn>> dialTCP(const stopSignal& stop, std::string_view host, int port,
                                         std::chrono::milliseconds limit);

}  // namespace tolm::onboarding
