// One plain HTTP/1.1 request to an IP address over a fresh connection, with
// an overall time limit; the panel connection's only HTTP client. Nothing is
// reused between calls and no redirect is followed here.
//
// Thread safety: a call runs its own event loop on the calling thread; any
// number may run at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/stop.h"

namespace tolm::panel {

struct httpRequest {
  std::string method = "GET";
  std::string host;  // a literal IP address
  std::uint16_t port = 80;
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when the method is not GET
};

struct httpResponse {
  int status = 0;
  std::vector<std::string> setCookies;  // every Set-Cookie value, in order
  std::string location;
  std::string body;  // at most the requested number of bytes
};

// Sends the request and reads at most `maxBody` bytes of the answer's body
// (the rest is left unread). Fails when `stop` fires or `limit` passes, with
// "<METHOD> http://host:port<target>: <reason>".
result<httpResponse> httpDo(const stopSignal& stop, const httpRequest& req,
                            std::chrono::milliseconds limit, std::size_t maxBody);

}  // namespace tolm::panel
