#include "split/exit_site.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>

namespace tolm::split::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeadLimit = 16384;

std::string answer(const std::string& type, const std::string& body, bool cors) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nCache-Control: no-store\r\n";
  if (cors) out += "Access-Control-Allow-Origin: *\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return out + body;
}

}  // namespace

struct exitSite::state {
  explicit state(asio::io_context& io)
      : ln(asio::make_strand(io), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        port(ln.local_endpoint().port()) {}
  tcp::acceptor ln;
  const std::uint16_t port;
  std::atomic<int> accepted{0};
};

namespace {

asio::awaitable<void> handle(tcp::socket s) {
  std::string head;
  auto [rec, n] = co_await asio::async_read_until(s, asio::dynamic_buffer(head, kHeadLimit),
                                                  "\r\n\r\n", kTuple);
  if (rec) co_return;
  const auto sp = head.find(' ');
  const std::string path =
      sp == std::string::npos ? "" : head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
  boost::system::error_code ec;
  const auto peer = s.remote_endpoint(ec);
  const std::string reply =
      path == "/ip"
          ? answer("text/plain", ec ? "" : peer.address().to_string(), true)
          : answer("text/html; charset=utf-8",
                   "<!doctype html><title>exit page</title><p>through the exit</p>", false);
  co_await asio::async_write(s, asio::buffer(reply), kTuple);
  s.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> serve(std::shared_ptr<exitSite::state> st) {
  for (;;) {
    auto [ec, s] = co_await st->ln.async_accept(asio::make_strand(st->ln.get_executor()), kTuple);
    if (ec) co_return;
    ++st->accepted;
    asio::co_spawn(s.get_executor(), handle(std::move(s)), asio::detached);
  }
}

}  // namespace

exitSite::exitSite(asio::io_context& io) : s_(std::make_shared<state>(io)) {
  asio::co_spawn(s_->ln.get_executor(), serve(s_), asio::detached);
}

exitSite::~exitSite() {
  asio::post(s_->ln.get_executor(), [s = s_] {
    boost::system::error_code ignored;
    s->ln.close(ignored);
  });
}

std::uint16_t exitSite::port() const {
  return s_->port;
}

int exitSite::connections() const {
  return s_->accepted;
}

}  // namespace tolm::split::testing
