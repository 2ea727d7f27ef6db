// A plain HTTP server on loopback for the far side of an exit: a page, and
// a what-is-my-IP answer that a browser page may read (CORS open, as the
// public services answer). It counts every TCP connection it accepts, so a
// test can tell that nothing reached it while the exit was down.
//
// The IP answer can be held: a held request gets no reply until release(),
// so a test can look at an exit while its IP check is still running.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tolm::split::testing {

class exitSite {
 public:
  // Listens on 127.0.0.1 at a port of the kernel's choice, served on `io`.
  explicit exitSite(boost::asio::io_context& io);
  // Releases what is held and stops listening.
  ~exitSite();
  exitSite(const exitSite&) = delete;
  exitSite& operator=(const exitSite&) = delete;

  std::uint16_t port() const;
  int connections() const;
  // "http://127.0.0.1:PORT/ip": the IP answer.
  std::string ipURL() const;

  // From now on the IP answer is `ip`; empty answers the caller's address.
  // A held request answers what is set when it is released.
  void answer(std::string ip);
  // The next `n` IP requests are answered, every later one is held until
  // release(). holdAfter(0) holds from the next one on.
  void holdAfter(int n);
  // Answers every held request and stops holding, or, with `thenHoldAfter`,
  // goes on as holdAfter(*thenHoldAfter) from this moment.
  void release(std::optional<int> thenHoldAfter = std::nullopt);
  // IP requests received so far, held ones included.
  int ipRequests() const;
  // Waits up to `bound` until `n` IP requests in all have been held.
  bool waitHeld(int n, std::chrono::milliseconds bound = std::chrono::seconds(60)) const;

  struct state;

 private:
  std::shared_ptr<state> s_;
};

}  // namespace tolm::split::testing
