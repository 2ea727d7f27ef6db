// A program on a pseudo-terminal of its own, for the console: on Linux the
// child leads a new session with the terminal as its controlling terminal,
// dies with the panel, and is reaped through a pidfd rather than by polling.
// The Windows edition has no terminal to offer: available() says so there.
//
// Thread safety: one coroutine (or strand) uses a ptyChild at a time.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"

namespace tolmvps {

class ptyChild {
 public:
  using ioResult = std::tuple<boost::system::error_code, std::size_t>;

  // Whether this system gives programs a terminal; the error says why not,
  // in the words the page shows.
  static tolm::status available();
  // Starts argv[0] (a full path) with `argv`, TERM=xterm-256color and the
  // panel's other environment, on a terminal of `cols` x `rows`.
  static tolm::result<ptyChild> start(const boost::asio::any_io_executor& ex,
                                      const std::vector<std::string>& argv, unsigned short cols,
                                      unsigned short rows);

  ptyChild(ptyChild&&) noexcept;
  ptyChild& operator=(ptyChild&&) = delete;
  ~ptyChild();  // kills and reaps a child that is still there

  // What the program wrote on the terminal; an error once every process on
  // it has gone.
  boost::asio::awaitable<ioResult> readSome(boost::asio::mutable_buffer into);
  // Types all of `bytes` on the terminal.
  boost::asio::awaitable<ioResult> write(boost::asio::const_buffer bytes);
  void resize(unsigned short cols, unsigned short rows);
  // Hangs up the child's session, waits up to `grace` for it to end, then
  // kills it; returns once it is reaped.
  boost::asio::awaitable<void> end(std::chrono::milliseconds grace);

 private:
  struct impl;  // pty_linux.cpp, pty_windows.cpp
  explicit ptyChild(std::unique_ptr<impl> i);
  std::unique_ptr<impl> impl_;
};

}  // namespace tolmvps
