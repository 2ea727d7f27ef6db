#include "shell/flow/iopool.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

namespace tolm::shell {

struct ioPool::state {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      io.get_executor()};
};

ioPool::ioPool(int threads) : s_(std::make_unique<state>()) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([io = &s_->io] { io->run(); });
}

ioPool::~ioPool() {
  stop();
}

boost::asio::any_io_executor ioPool::executor() {
  return s_->io.get_executor();
}

void ioPool::stop() {
  s_->work.reset();
  s_->io.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace tolm::shell
