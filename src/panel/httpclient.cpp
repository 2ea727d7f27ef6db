#include "panel/httpclient.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>

#include "base/stop_asio.h"
#include "base/text.h"
#include "base/neterr.h"

namespace tolm::panel {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto use = asio::as_tuple(asio::use_awaitable);

asio::awaitable<result<httpResponse>> exchange(const httpRequest& req, std::size_t maxBody) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(req.host, ec);
  if (ec) co_return error("not an IP address: " + req.host);
  tcp::socket sock(co_await asio::this_coro::executor);
  std::tie(ec) = co_await sock.async_connect(tcp::endpoint(addr, req.port), use);
  if (ec) co_return netError(ec);

  http::request<http::string_body> msg(http::string_to_verb(req.method), req.target, 11);
  std::string hostHeader = addr.is_v6() ? "[" + req.host + "]" : req.host;
  msg.set(http::field::host, hostHeader + ":" + std::to_string(req.port));
  msg.set(http::field::user_agent, "Tolmbay");
  msg.set(http::field::connection, "close");
  for (const auto& [k, v] : req.headers) msg.set(k, v);
  if (req.method != "GET" && req.method != "HEAD") msg.body() = req.body;
  msg.prepare_payload();
  std::size_t n = 0;
  std::tie(ec, n) = co_await http::async_write(sock, msg, use);
  if (ec) co_return netError(ec);

  beast::flat_buffer buf;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  parser.header_limit(64 * 1024);
  std::tie(ec, n) = co_await http::async_read_header(sock, buf, parser, use);
  if (ec) co_return netError(ec);
  httpResponse out;
  out.status = static_cast<int>(parser.get().result_int());
  for (const auto& f : parser.get()) {
    if (f.name() == http::field::set_cookie) out.setCookies.emplace_back(f.value());
    if (f.name() == http::field::location && out.location.empty())
      out.location = std::string(f.value());
  }
  char chunk[16384];
  while (!parser.is_done() && out.body.size() < maxBody) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    std::tie(ec, n) = co_await http::async_read(sock, buf, parser, use);
    if (ec == http::error::need_buffer) ec = {};
    out.body.append(chunk, sizeof chunk - parser.get().body().size);
    if (ec) co_return netError(ec);
  }
  if (out.body.size() > maxBody) out.body.resize(maxBody);
  boost::system::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_both, ignored);
  co_return out;
}

}  // namespace

result<httpResponse> httpDo(const stopSignal& stop, const httpRequest& req,
                            std::chrono::milliseconds limit, std::size_t maxBody) {
  using namespace asio::experimental::awaitable_operators;
  stopSignal bounded = stop.childFor(limit);
  std::optional<result<httpResponse>> out;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await (exchange(req, maxBody) || untilStopped(bounded));
        if (r.index() == 0) {
          out.emplace(std::get<0>(std::move(r)));
        } else {
          out.emplace(stop.stopped() ? stoppedError() : timeoutError());
        }
      },
      asio::detached);
  io.run();
  if (!out) out.emplace(stop.stopped() ? stoppedError() : timeoutError());
  if (out->ok()) return std::move(*out);
  std::string url = "http://" + req.host + ":" + std::to_string(req.port) + req.target;
  return error::wrap(req.method + " \"" + url + "\": " + out->err().message, out->err());
}

}  // namespace tolm::panel
