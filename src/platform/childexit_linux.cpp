#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <utility>

#include "platform/childexit.h"

namespace tolm::platform {

namespace asio = boost::asio;

namespace {

void onThread(child c, std::function<void()> ended) {
  std::thread([c = std::move(c), ended = std::move(ended)]() mutable {
    c.wait();
    ended();
  }).detach();
}

// The pidfd belongs to the child object, so the descriptor only borrows it.
asio::awaitable<void> watch(child c, std::function<void()> ended) {
  asio::posix::stream_descriptor d(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  d.assign(c.exitFd(), ec);
  if (ec) {
    onThread(std::move(c), std::move(ended));
    co_return;
  }
  struct borrowed {
    asio::posix::stream_descriptor& d;
    ~borrowed() { d.release(); }
  } keep{d};
  co_await d.async_wait(asio::posix::descriptor_base::wait_read,
                        asio::as_tuple(asio::use_awaitable));
  c.wait();
  ended();
}

}  // namespace

void onChildExit(const asio::any_io_executor& ex, child c, std::function<void()> ended) {
  asio::co_spawn(ex, watch(std::move(c), std::move(ended)), asio::detached);
}

}  // namespace tolm::platform
