// A stand-in for the exit's dynamic forward that keeps count: it greets every
// connection, answers the first request on it with success and then echoes,
// and records which connections came, carried a request and ended. One
// connection can be spoiled right after its greeting, as a forward that
// restarts (closes it) or misbehaves (sends a byte) would.
#pragma once

#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "split/net/hop.h"
#include "split/nettest.h"

namespace tolm::split::testing {

class countingForward {
 public:
  enum class spoil { none, close, speak };

  explicit countingForward(ioHarness& io, int spoiled = 0, spoil how = spoil::none,
                           std::string choice = bytes({5, 0}))
      : s_(std::make_shared<shared>(io.ioc())) {
    s_->spoiled = spoiled;
    s_->how = how;
    s_->choice = std::move(choice);
    asio::co_spawn(s_->strand, accept(s_), asio::detached);
  }
  ~countingForward() {
    asio::post(s_->strand, [s = s_] {
      boost::system::error_code ignored;
      s->ln.close(ignored);
    });
  }
  countingForward(const countingForward&) = delete;
  countingForward& operator=(const countingForward&) = delete;

  std::uint16_t port() const { return s_->port; }
  std::shared_ptr<const socksHop> hop() const {
    return std::make_shared<const socksHop>(
        socksHop{"127.0.0.1:" + std::to_string(port()), nullptr});
  }

  // Connections accepted so far.
  int accepted() const {
    std::lock_guard lk(s_->mu);
    return int(s_->conns.size());
  }
  // The connections (numbered from 1) that carried a request, in order.
  std::vector<int> requests() const {
    std::lock_guard lk(s_->mu);
    return s_->requests;
  }
  bool spoiledDone() const {
    std::lock_guard lk(s_->mu);
    return s_->spoiledDone;
  }
  bool greeted(int n) const { return has(n, &conn::greeted); }
  bool ended(int n) const { return has(n, &conn::ended); }

 private:
  struct conn {
    bool greeted = false;
    bool ended = false;
  };
  struct shared {
    explicit shared(asio::io_context& io)
        : strand(asio::make_strand(io)),
          ln(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor ln;
    std::uint16_t port = ln.local_endpoint().port();
    int spoiled = 0;
    spoil how = spoil::none;
    std::string choice;
    mutable std::mutex mu;  // guards what follows
    std::vector<conn> conns;
    std::vector<int> requests;
    bool spoiledDone = false;
  };

  bool has(int n, bool conn::*field) const {
    std::lock_guard lk(s_->mu);
    return n >= 1 && n <= int(s_->conns.size()) && s_->conns[n - 1].*field;
  }
  static void mark(shared& s, int n, bool conn::*field) {
    std::lock_guard lk(s.mu);
    s.conns[n - 1].*field = true;
  }

  static asio::awaitable<void> accept(std::shared_ptr<shared> s) {
    constexpr auto t = asio::as_tuple(asio::use_awaitable);
    for (;;) {
      auto [ec, c] = co_await s->ln.async_accept(t);
      if (ec) co_return;
      int n = 0;
      {
        std::lock_guard lk(s->mu);
        s->conns.emplace_back();
        n = int(s->conns.size());
      }
      asio::co_spawn(s->ln.get_executor(), serve(s, std::move(c), n), asio::detached);
    }
  }

  static asio::awaitable<void> serve(std::shared_ptr<shared> s, tcp::socket c, int n) {
    constexpr auto t = asio::as_tuple(asio::use_awaitable);
    struct onEnd {
      shared& s;
      int n;
      ~onEnd() { mark(s, n, &conn::ended); }
    } guard{*s, n};
    std::string hello(3, '\0');
    if (auto [ec, m] = co_await asio::async_read(c, asio::buffer(hello), t); ec) co_return;
    if (auto [ec, m] = co_await asio::async_write(c, asio::buffer(s->choice), t); ec) co_return;
    mark(*s, n, &conn::greeted);
    if (n == s->spoiled && s->how != spoil::none) {
      if (s->how == spoil::speak) co_await asio::async_write(c, asio::buffer("x", 1), t);
      std::lock_guard lk(s->mu);
      s->spoiledDone = true;
      if (s->how == spoil::close) co_return;
    }
    std::vector<char> buf(4096);
    auto [rec, got] = co_await c.async_read_some(asio::buffer(buf), t);
    if (rec) co_return;
    {
      std::lock_guard lk(s->mu);
      s->requests.push_back(n);
    }
    const std::string ok = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    if (auto [ec, m] = co_await asio::async_write(c, asio::buffer(ok), t); ec) co_return;
    for (;;) {
      auto [ec, m] = co_await c.async_read_some(asio::buffer(buf), t);
      if (ec) co_return;
      if (auto [wec, w] = co_await asio::async_write(c, asio::buffer(buf.data(), m), t); wec) {
        co_return;
      }
    }
  }

  std::shared_ptr<shared> s_;
};

}  // namespace tolm::split::testing
