#include "panel/foreign_panel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <thread>

namespace tolm::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Failures come back as the first element of a tuple instead of being thrown, so the loops below
// can test them.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// The script reports back through the request log: without the object in the window, the target is
// "/seen?desktop=undefined".
constexpr const char* kPage =
    "<!doctype html><html><body><p>not your panel</p><script>"
    "fetch('/seen?desktop=' + typeof window.tolmDesktop);"
    "</script></body></html>";

// The query is cut off before matching. The info path must be tested before the "/api/" prefix,
// which would answer it with 404.
ForeignPanel::answer usualAnswer(const ForeignPanel::request& r) {
  std::string path = r.target.substr(0, r.target.find('?'));
  if (path == "/api/public/info")
    return {200, R"({"public_status":"ok","site_name":"someone else"})"};
  if (path.starts_with("/api/")) return {404, R"({"error":"not found"})"};
  return {200, kPage, "text/html; charset=utf-8"};
}

}  // namespace

struct ForeignPanel::state {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  override decide;
  mutable std::mutex mu;
  std::vector<request> seen;

  // The lock is released before the caller's function runs, on the server thread, so that function
  // may itself read the log without a deadlock.
  answer respond(const request& r) {
    {
      std::lock_guard lk(mu);
      seen.push_back(r);
    }
    if (decide) {
      if (auto a = decide(r)) return *a;
    }
    return usualAnswer(r);
  }

  static asio::awaitable<void> serve(state* s, tcp::socket sock) {
    beast::tcp_stream stream(std::move(sock));
    // Kept across requests, since a read may take in bytes of the next one.
    beast::flat_buffer buf;
    for (;;) {
      http::request<http::string_body> req;
      // Set anew for each request; the limit covers reading it and writing its answer.
      stream.expires_after(std::chrono::seconds(30));
      auto [readError, n] = co_await http::async_read(stream, buf, req, tuple);
      if (readError) co_return;
      answer a =
          s->respond({std::string(req.method_string()), std::string(req.target()), req.body()});
      http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
      res.set(http::field::content_type, a.contentType);
      res.keep_alive(req.keep_alive());
      res.body() = std::move(a.body);
      // Sets the length header from the body, so it has to come after the body is filled.
      res.prepare_payload();
      auto [writeError, w] = co_await http::async_write(stream, res, tuple);
      if (writeError || !res.keep_alive()) co_return;
    }
  }

  static asio::awaitable<void> acceptLoop(state* s) {
    for (;;) {
      auto [ec, sock] = co_await s->acceptor.async_accept(tuple);
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) continue;
      asio::co_spawn(s->io, serve(s, std::move(sock)), asio::detached);
    }
  }
};

ForeignPanel::ForeignPanel(std::uint16_t port, override decide)
    : state_(std::make_unique<state>()) {
  state_->decide = std::move(decide);
  boost::system::error_code ec;
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  state_->acceptor.open(at.protocol(), ec);
  // Connections of an earlier listener on the port may still linger.
  if (!ec) state_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  // Each step runs only if the one before succeeded, so the error reported is the first. On
  // failure no thread is started.
  if (!ec) state_->acceptor.bind(at, ec);
  if (!ec) state_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_ = "listening on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
    return;
  }
  // Spawned before the thread starts, because run() returns at once when there is no work.
  asio::co_spawn(state_->io, state::acceptLoop(state_.get()), asio::detached);
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

// The coroutines left are destroyed with the io_context, never resumed.
ForeignPanel::~ForeignPanel() {
  // The coroutines use the state through a bare pointer, so the thread must have ended before the
  // state is destroyed.
  state_->io.stop();
  if (state_->thread.joinable()) state_->thread.join();
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
}

std::vector<ForeignPanel::request> ForeignPanel::requests() const {
  std::lock_guard lk(state_->mu);
  return state_->seen;
}

// Searches targets and bodies, not methods, in a copy of the log taken at the call; later requests
// are not seen.
bool ForeignPanel::received(const std::string& text) const {
  for (const request& r : requests()) {
    if (r.target.find(text) != std::string::npos || r.body.find(text) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace tolm::testing
