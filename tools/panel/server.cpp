/*
 * Accepts connections and runs one coroutine for each, which reads a request, has app answer it
 * and writes the response until either side ends the connection. Requests that app::slow picks are
 * handled on a thread pool while their connection waits; the rest run on the connection's
 * executor. A console upgrade leaves this loop and takes the stream with it. The app is shared by
 * all connections, so its handlers can run at the same time as those in the pool.
 */
#include "server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <iostream>

#include "console.h"

namespace tolmvps {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
// Errors come back as the first tuple element instead of being thrown.
constexpr auto use = asio::as_tuple(asio::use_awaitable);

namespace {

// The answer to a request that could not be read; nothing when the peer just
// went away.
std::optional<http::status> readFailure(const boost::system::error_code& ec) {
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  // Serves only to get hold of the HTTP parser's error category: its remaining codes mean a
  // malformed request, while socket errors and timeouts get no answer.
  const boost::system::error_code parseError = http::error::bad_target;
  if (ec.category() == parseError.category()) return http::status::bad_request;
  return std::nullopt;
}

asio::awaitable<response> answer(app& handler, asio::thread_pool& slow, const request& req,
                                 const std::string& peer) {
  if (!app::slow(req)) co_return handler.handle(req, peer);
  // Capturing by reference works because this coroutine stays suspended, with its arguments alive,
  // until the one in the pool has finished.
  co_return co_await asio::co_spawn(
      slow, [&]() -> asio::awaitable<response> { co_return handler.handle(req, peer); },
      asio::use_awaitable);
}

asio::awaitable<void> session(tcp::socket sock, app& handler, asio::thread_pool& slow) {
  boost::system::error_code peerError;
  std::string peer = sock.remote_endpoint(peerError).address().to_string();
  beast::tcp_stream stream(std::move(sock));
  // Outlives the single request, since a read may already have taken in bytes of the next one.
  beast::flat_buffer buf;
  for (;;) {
    // A parser holds one message, so each request needs a new one.
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    // One limit covers both the wait for a request and reading all of it.
    stream.expires_after(kIdleLimit);
    auto [ec, n] = co_await http::async_read(stream, buf, parser, use);
    if (ec) {
      if (auto status = readFailure(ec)) {
        http::response<http::string_body> res(*status, 11);
        res.set(http::field::content_type, "application/json");
        res.body() = R"({"error":"bad request"})";
        // After a failed read the start of the next request is unknown, so the connection cannot
        // be reused.
        res.keep_alive(false);
        res.prepare_payload();
        stream.expires_after(kIdleLimit);
        co_await http::async_write(stream, res, use);
      }
      break;
    }
    request req = parser.release();
    if (isConsoleUpgrade(req))
      co_return co_await serveConsole(std::move(stream), std::move(req), handler);
    response res = co_await answer(handler, slow, req, peer);
    bool keep = res.keep_alive();
    // Restarted so that time spent in the handler does not count against the write.
    stream.expires_after(kIdleLimit);
    auto [wec, wn] = co_await http::async_write(stream, res, use);
    if (wec || !keep) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> serve(tcp::acceptor& acceptor, app& handler, asio::thread_pool& slow) {
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(use);
    if (ec) {
      if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
      continue;  // a failed accept (e.g. out of descriptors) does not end the listener
    }
    // The detached session keeps references to handler and slow, so both must outlive every
    // connection, not just this loop.
    asio::co_spawn(acceptor.get_executor(), session(std::move(sock), handler, slow), asio::detached);
  }
}

}  // namespace tolmvps
