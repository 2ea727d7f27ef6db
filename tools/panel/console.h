// The console view's terminal: a WebSocket at /api/admin/console?alias=A
// joined to a pseudo-terminal that runs the system `ssh A` for one of the
// panel's servers.
//
// The upgrade is refused, as a plain HTTP answer, without a valid session,
// from a page of another origin, for an alias the panel does not watch, and
// beyond kMaxConsoles open terminals. Once open, binary messages carry the
// terminal's bytes both ways; a text message {"cols":C,"rows":R} resizes it.
// The terminal ends when either side ends: a closed page or a logout hangs up
// ssh, and ssh's end closes the socket.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "app.h"

namespace tolmvps {

inline constexpr std::string_view kConsolePath = "/api/admin/console";
inline constexpr int kMaxConsoles = 8;

// True for a WebSocket upgrade to kConsolePath.
bool isConsoleUpgrade(const request& req);

// Answers that upgrade and runs the terminal on `stream` until it ends.
boost::asio::awaitable<void> serveConsole(boost::beast::tcp_stream stream, request req,
                                          app& handler);

}  // namespace tolmvps
