#include "split/net/gateloop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

namespace tolm::split {

namespace {

struct loop {
  // A hint of one thread: completions made on the loop queue on it without
  // a lock or a wake-up.
  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
};

}  // namespace

boost::asio::io_context& gateLoop() {
  // Never destroyed: gates and their connections may end during the
  // process's own exit, after static objects are gone.
  static loop* const l = [] {
    auto* made = new loop;
    made->thread.detach();
    return made;
  }();
  return l->io;
}

}  // namespace tolm::split
