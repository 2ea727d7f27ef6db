// The relay a gate runs on its own loop where the system has no relay
// thread of its own (Windows): each direction waits until its socket has
// bytes and copies them through one buffer per thread, so that a waiting
// relay holds no buffer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <span>

namespace tolm::split {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A connection's coroutines run on a strand of their own, which wraps the
// io_context's executor itself, so that no operation copies a type-erased
// executor (which allocates); the sockets keep the plain executor.
using connStrand = asio::strand<asio::io_context::executor_type>;

// Copies both ways between `browser` and `upstream` until either ends or
// fails, then closes both. `pending` bytes, read ahead from the browser into
// `ahead`, go first; `ahead` is freed once they are sent.
asio::awaitable<void, connStrand> copyRelay(tcp::socket& browser, tcp::socket& upstream,
                                            std::span<const char> pending,
                                            std::unique_ptr<char[]>& ahead);

}  // namespace tolm::split
