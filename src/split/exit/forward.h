// The exit's SSH dynamic forward: the system ssh with "-D" on a free loopback
// port, bound to this program so that it never outlives it.
//
// Thread safety: a dynamicForward may be copied and used from any thread;
// its kill function works once and later calls do nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/limitedbuf.h"
#include "base/stop.h"

namespace tolm::split {

struct dynamicForward {
  int port = 0;                        // ssh's SOCKS port on 127.0.0.1
  stopSignal ended;                    // fires once ssh has ended and been reaped
  std::shared_ptr<limitedBuf> errOut;  // the last 2000 bytes of ssh's error output
  std::function<void()> kill;          // kills ssh's process group

  // The stop function: kills ssh and waits until it has ended.
  boost::asio::awaitable<void> stop() const;
  // The last line of ssh's error output; empty when it wrote nothing.
  std::string lastErrLine() const;
};

// Starts ssh as a dynamic forward to `host` (an SSH destination) and returns
// once its port accepts connections, at most 25 seconds from now. On failure
// no ssh is left running.
//   Errors: those of findSSH, freeLocalPort and starting the program, as they
//   are; "SSH 连接失败：<ssh's last line>" (or "SSH 连接失败：ssh 已退出") when ssh
//   ended first; "SSH 连接超时（25 秒）"; "context canceled" when `ctx` fired.
boost::asio::awaitable<result<dynamicForward>> startDynamicForward(stopSignal ctx,
                                                                   std::string host);

// A loopback TCP port that was free a moment ago (the system's pick).
result<int> freeLocalPort();

// The text trimmed, and of it the part after the last line break, trimmed.
std::string lastLine(std::string_view text);

}  // namespace tolm::split
