// A plain HTTP server on loopback for the far side of an exit: a page, and
// a what-is-my-IP answer that a browser page may read (CORS open, as the
// public services answer). It counts every TCP connection it accepts, so a
// test can tell that nothing reached it while the exit was down.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>

namespace tolm::split::testing {

class exitSite {
 public:
  // Listens on 127.0.0.1 at a port of the kernel's choice, served on `io`.
  explicit exitSite(boost::asio::io_context& io);
  ~exitSite();
  exitSite(const exitSite&) = delete;
  exitSite& operator=(const exitSite&) = delete;

  std::uint16_t port() const;
  int connections() const;

  struct state;

 private:
  std::shared_ptr<state> s_;
};

}  // namespace tolm::split::testing
