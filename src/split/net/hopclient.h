// hopClient: HTTP/1.1 (and HTTPS) whose every connection goes through a
// socksHop. No proxy setting of the environment applies, no connection is
// kept alive, and HTTPS verifies the server's certificate and name against
// the system's trust (OpenSSL's default paths, which honour SSL_CERT_FILE).
//
// Limits: a TLS handshake at most 10 seconds, a whole request (connection,
// request, response and body) at most 15 seconds, both cut short by the
// caller's stop signal or its deadline.
//
// Thread safety: a hopClient may be used by several coroutines at once; each
// request has its own connection.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "split/net/hop.h"

namespace boost::asio::ssl {
class context;
}

namespace tolm::split {

struct httpRequest {
  std::string method = "GET";
  std::string url;                                           // http:// or https://
  std::vector<std::pair<std::string, std::string>> headers;  // beside Host and Connection
  std::string body;
  std::size_t maxBody = 1 << 20;  // a longer response body is an error
};

struct httpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header (the name compared without case); empty when absent.
  std::string header(std::string_view name) const;
};

class hopClient {
 public:
  // REQUIRES: hop is not null.
  explicit hopClient(std::shared_ptr<const socksHop> hop);

  // Sends the request and reads the whole response. Any status is a response;
  // redirects are not followed.
  //   Errors: `<METHOD> "<url>": <why>`, with the inner error as the cause:
  //   the dial and SOCKS errors of the hop, "tls: ..." for the handshake
  //   ("tls: handshake timeout" past its limit), "i/o timeout" past the
  //   request's limit, "context canceled" when `ctx` fired.
  asio::awaitable<result<httpResponse>> send(httpRequest req,
                                             std::optional<stopSignal> ctx = std::nullopt) const;
  asio::awaitable<result<httpResponse>> get(std::string url,
                                            std::optional<stopSignal> ctx = std::nullopt) const;

  // The connection maker: the hop opened with `ctx`, then a CONNECT to
  // host:port within the deadline of `ctx`. The connection is closed on error.
  asio::awaitable<result<tcp::socket>> dial(std::string hostPort, stopSignal ctx) const;

 private:
  std::shared_ptr<const socksHop> hop_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace tolm::split
