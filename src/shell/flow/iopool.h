// A small pool of threads running one io_context, for the split manager's
// runners, gates and flows.
//
// Thread safety: executor() from any thread; stop() once, from the owner.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <thread>
#include <vector>

namespace tolm::shell {

class ioPool {
 public:
  explicit ioPool(int threads);
  // Stops when stop() was not called.
  ~ioPool();
  ioPool(const ioPool&) = delete;
  ioPool& operator=(const ioPool&) = delete;

  boost::asio::any_io_executor executor();
  // Ends the loop and joins the threads. Call once the work on it was shut down.
  void stop();

 private:
  struct state;
  std::unique_ptr<state> s_;
  std::vector<std::thread> threads_;
};

}  // namespace tolm::shell
