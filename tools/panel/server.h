// The stand-in panel's HTTP/1.1 listener: one coroutine per connection, with
// bounded headers, bodies and idle time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app.h"

namespace tolmvps {

inline constexpr std::size_t kHeaderLimit = 16 * 1024;
inline constexpr std::size_t kBodyLimit = 64 * 1024;
inline constexpr std::chrono::seconds kIdleLimit{30};

// Accepts connections until the acceptor is closed. Requests that hash a
// password (app::slow) run on `slow`, so they never hold up the others.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor& acceptor, app& handler,
                                   boost::asio::thread_pool& slow);

}  // namespace tolmvps
