// Shared helpers of the network tests of split: an io_context on a small
// thread pool that runs coroutines to completion within a bound, and a
// scripted TCP peer that answers fixed bytes and records what it was sent.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "split/net/io.h"

namespace tolm::split::testing {

using namespace std::chrono_literals;

// Runs an io_context on `threads` threads for the life of the object.
class ioHarness {
 public:
  explicit ioHarness(int threads = 2) : work_(ioc_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~ioHarness() {
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }

  asio::io_context& ioc() { return ioc_; }

  // Starts `a` and waits for its result; throws when it has not finished
  // within `bound` (a hang guard, not a timing check).
  template <class T>
  T run(asio::awaitable<T> a, std::chrono::milliseconds bound = 30s) {
    return wait(start(std::move(a)), bound);
  }

  // A started coroutine; its result comes with wait().
  template <class T>
  struct pending {
    std::future<std::optional<T>> f;
  };
  template <class T>
  pending<T> start(asio::awaitable<T> a) {
    return {asio::co_spawn(ioc_, boxed(std::move(a)), asio::use_future)};
  }
  template <class T>
  static T wait(pending<T> p, std::chrono::milliseconds bound = 30s) {
    if (p.f.wait_for(bound) != std::future_status::ready) {
      throw std::runtime_error("the coroutine did not finish in time");
    }
    return std::move(*p.f.get());
  }

 private:
  // use_future wants a default-constructible result.
  template <class T>
  static asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> a) {
    co_return std::optional<T>(co_await std::move(a));
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// One step of a scripted peer: read exactly `read` bytes, then send `reply`.
struct step {
  std::size_t read = 0;
  std::string reply;
};

// A TCP peer on 127.0.0.1 that serves one connection with a script. After the
// script it either closes (closeAfter) or reads until the other side closes.
class scriptedPeer {
 public:
  explicit scriptedPeer(asio::io_context& ioc)
      : ln_(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  std::uint16_t port() const { return ln_.local_endpoint().port(); }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port()); }

  // Serves one connection; the result holds every byte received.
  ioHarness::pending<std::string> serve(std::vector<step> script, bool closeAfter, ioHarness& io) {
    return io.start(run(std::move(script), closeAfter));
  }

 private:
  asio::awaitable<std::string> run(std::vector<step> script, bool closeAfter) {
    constexpr auto t = asio::as_tuple(asio::use_awaitable);
    auto [aec, s] = co_await ln_.async_accept(t);
    std::string got;
    if (aec) co_return got;
    for (const auto& st : script) {
      std::string buf(st.read, '\0');
      auto [rec, n] = co_await asio::async_read(s, asio::buffer(buf), t);
      got.append(buf, 0, n);
      if (rec) co_return got;
      if (!st.reply.empty()) {
        auto [wec, m] = co_await asio::async_write(s, asio::buffer(st.reply), t);
        if (wec) co_return got;
      }
    }
    if (closeAfter) co_return got;
    char buf[512];
    for (;;) {
      auto [rec, n] = co_await s.async_read_some(asio::buffer(buf), t);
      got.append(buf, n);
      if (rec) co_return got;
    }
  }

  tcp::acceptor ln_;
};

}  // namespace tolm::split::testing
