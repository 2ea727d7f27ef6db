// A SOCKS5 server of another program, for the tests of what the routing
// extension hands to whatever holds its gate port. It accepts every CONNECT,
// records the host and port asked for and relays to that port on 127.0.0.1,
// so a page that reaches it loads. A plain HTTP request on the same port gets
// the reply the test chose.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolm::split::testing {

// What the server does with an HTTP request.
enum class httpReply {
  close,  // closes at once, as a SOCKS-only server does
  text,   // sends the given bytes, then closes
  hold,   // reads on and never answers
};

class SocksStranger {
 public:
  SocksStranger(httpReply reply = httpReply::close, std::string text = {});
  ~SocksStranger();
  SocksStranger(const SocksStranger&) = delete;
  SocksStranger& operator=(const SocksStranger&) = delete;

  // Listens on 127.0.0.1:port; false when it cannot.
  bool start(std::uint16_t port);
  // Closes the listener and every connection, and waits for them.
  void stop();

  std::uint16_t port() const { return port_; }
  // "host:port" of every CONNECT so far, in order.
  std::vector<std::string> connects() const;
  // HTTP requests seen so far.
  int httpRequests() const { return http_; }

 private:
  void acceptLoop();
  void serve(int fd);
  void socks(int fd);
  void relay(int a, int b);

  httpReply reply_;
  std::string text_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> http_{0};
  mutable std::mutex mu_;
  std::vector<std::string> connects_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace tolm::split::testing
