#include "console.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <iostream>

#include "base/json.h"
#include "platform/platform.h"
#include "pty.h"
#include "session.h"

namespace tolmvps {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;
constexpr auto use = asio::as_tuple(asio::use_awaitable);

namespace {

std::atomic<int> openConsoles{0};

struct consoleSlot {
  bool taken = false;
  consoleSlot() {
    int n = openConsoles.load();
    while (n < kMaxConsoles && !openConsoles.compare_exchange_weak(n, n + 1)) {
    }
    taken = n < kMaxConsoles;
  }
  ~consoleSlot() {
    if (taken) --openConsoles;
  }
};

// The terminal's first size until the page says otherwise.
constexpr unsigned short kCols = 80, kRows = 24;
constexpr auto kHangupGrace = std::chrono::seconds(2);
// How soon a logout reaches an open terminal; sessions say nothing when they end.
constexpr auto kSessionCheck = std::chrono::seconds(2);

using wsStream = websocket::stream<beast::tcp_stream>;

// Page input and resizes into the terminal, until the page goes.
asio::awaitable<void> pageToTerminal(wsStream& ws, ptyChild& child) {
  beast::flat_buffer buf;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buf, use);
    if (ec) break;
    if (ws.got_text()) {
      auto j = tolm::parseJson(beast::buffers_to_string(buf.data()));
      auto size = [&](const char* key) -> int {
        auto it = j->find(key);
        return it != j->end() && it->is_number_integer() ? it->get<int>() : 0;
      };
      int cols = j && j->is_object() ? size("cols") : 0;
      int rows = j && j->is_object() ? size("rows") : 0;
      if (cols > 0 && cols <= 1000 && rows > 0 && rows <= 1000) {
        child.resize(static_cast<unsigned short>(cols), static_cast<unsigned short>(rows));
      }
    } else {
      auto [wec, wn] = co_await child.write(buf.data());
      if (wec) break;
    }
    buf.consume(buf.size());
  }
}

// The terminal's output to the page, until the program ends.
asio::awaitable<void> terminalToPage(wsStream& ws, ptyChild& child) {
  std::array<char, 16 * 1024> chunk;
  for (;;) {
    // EIO once every process on the terminal has gone.
    auto [ec, n] = co_await child.readSome(asio::buffer(chunk));
    if (ec == asio::error::operation_aborted) co_return;  // the page went first
    if (ec) break;
    ws.binary(true);
    auto [wec, wn] = co_await ws.async_write(asio::buffer(chunk.data(), n), use);
    if (wec) co_return;
  }
  co_await ws.async_close(websocket::close_reason(websocket::close_code::normal, "ssh ended"), use);
}

// Returns once the session that opened the terminal has ended (a logout).
asio::awaitable<void> sessionEnds(app& handler, const request& req) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(kSessionCheck);
    auto [ec] = co_await timer.async_wait(use);
    if (ec) co_return;
    if (!handler.loggedIn(req)) co_return;
  }
}

asio::awaitable<void> run(wsStream& ws, ptyChild& child, app& handler, const request& req) {
  // Whichever side ends first, the others are cut: a gone page or an ended
  // session hangs up ssh, an ended ssh closes the socket.
  co_await (pageToTerminal(ws, child) || terminalToPage(ws, child) || sessionEnds(handler, req));
  co_await child.end(kHangupGrace);
  if (ws.is_open()) {
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    co_await ws.async_close(websocket::close_code::going_away, use);
  }
}

// Where no terminal can be had, the page's terminal says why in words.
asio::awaitable<void> explain(beast::tcp_stream stream, const request& req, std::string why) {
  wsStream ws(std::move(stream));
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  auto [ec] = co_await ws.async_accept(req, use);
  if (ec) co_return;
  ws.binary(true);
  why = "\r\n" + why + "\r\n";
  auto [wec, wn] = co_await ws.async_write(asio::buffer(why), use);
  if (wec) co_return;
  co_await ws.async_close(websocket::close_reason(websocket::close_code::normal, "no terminal"), use);
}

asio::awaitable<void> refuse(beast::tcp_stream& stream, const request& req, http::status status,
                             std::string_view why) {
  response res(status, req.version());
  res.set(http::field::server, "tolmvps");
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.body() = tolm::jsonCompact(tolm::json{{"error", why}});
  res.keep_alive(false);
  res.prepare_payload();
  stream.expires_after(std::chrono::seconds(10));
  co_await http::async_write(stream, res, use);
  boost::system::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace

bool isConsoleUpgrade(const request& req) {
  std::string_view target = req.target();
  return target.substr(0, target.find('?')) == kConsolePath && websocket::is_upgrade(req);
}

asio::awaitable<void> serveConsole(beast::tcp_stream stream, request req, app& handler) {
  if (!handler.loggedIn(req))
    co_return co_await refuse(stream, req, http::status::unauthorized, "login required");
  // A WebSocket is not held back by the browser's same-origin rule: the
  // Origin header is the only word on who opened it.
  auto origin = req.find(http::field::origin);
  if (origin == req.end() || !app::sameOrigin(req))
    co_return co_await refuse(stream, req, http::status::forbidden, "cross-origin");
  std::string alias = queryParam(req, "alias");
  if (!validAlias(alias) || !handler.watches(alias))
    co_return co_await refuse(stream, req, http::status::not_found, "no such server");
  if (auto here = ptyChild::available(); !here)
    co_return co_await explain(std::move(stream), req, here.err().message);
  consoleSlot slot;
  if (!slot.taken)
    co_return co_await refuse(stream, req, http::status::service_unavailable, "too many consoles");
  auto ssh = tolm::platform::findSSH();
  if (!ssh)
    co_return co_await refuse(stream, req, http::status::internal_server_error, ssh.err().message);

  // Both directions and the child share one strand.
  auto strand = asio::make_strand(stream.get_executor());
  std::vector<std::string> argv = {ssh->string(), "--", alias};
  auto child = ptyChild::start(strand, argv, kCols, kRows);
  if (!child) {
    std::cerr << "tolmvps: console: " << child.err().message << std::endl;
    co_return co_await refuse(stream, req, http::status::internal_server_error, "cannot start ssh");
  }
  wsStream ws(std::move(stream));
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout limits =
      websocket::stream_base::timeout::suggested(beast::role_type::server);
  limits.idle_timeout = std::chrono::seconds(60);
  limits.keep_alive_pings = true;  // a page that vanished without a word is noticed
  ws.set_option(limits);
  ws.read_message_max(1024 * 1024);  // a large paste arrives as one message
  std::cout << "tolmvps: console to " << alias << std::endl;
  co_await asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        auto [ec] = co_await ws.async_accept(req, use);
        if (ec) {
          co_await child->end(kHangupGrace);
          co_return;
        }
        co_await run(ws, *child, handler, req);
      },
      asio::use_awaitable);
  std::cout << "tolmvps: console to " << alias << " closed" << std::endl;
}

}  // namespace tolmvps
