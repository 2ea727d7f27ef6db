// A program on a pseudo-terminal of its own, for the console: the child
// leads a new session with the terminal as its controlling terminal, dies
// with the panel, and is reaped through a pidfd rather than by polling.
//
// Thread safety: one coroutine (or strand) uses a ptyChild at a time.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace tolmvps {

class ptyChild {
 public:
  // Starts argv[0] (a full path) with `argv`, TERM=xterm-256color and the
  // panel's other environment, on a terminal of `cols` x `rows`.
  static tolm::result<ptyChild> start(const boost::asio::any_io_executor& ex,
                                      const std::vector<std::string>& argv, unsigned short cols,
                                      unsigned short rows);

  ptyChild(ptyChild&&) noexcept;
  ptyChild& operator=(ptyChild&&) = delete;
  ~ptyChild();  // kills and reaps a child that is still there

  // The terminal's master side: what the program writes, and its input.
  boost::asio::posix::stream_descriptor& terminal() { return master_; }
  void resize(unsigned short cols, unsigned short rows);
  // Hangs up the child's session, waits up to `grace` for it to end, then
  // kills it; returns once it is reaped.
  boost::asio::awaitable<void> end(std::chrono::milliseconds grace);

 private:
  ptyChild(boost::asio::posix::stream_descriptor master,
           boost::asio::posix::stream_descriptor pidfd, pid_t pid)
      : master_(std::move(master)), pidfd_(std::move(pidfd)), pid_(pid) {}
  void reapNow();

  boost::asio::posix::stream_descriptor master_;
  boost::asio::posix::stream_descriptor pidfd_;
  pid_t pid_ = -1;
};

}  // namespace tolmvps
