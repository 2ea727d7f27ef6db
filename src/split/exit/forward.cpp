#include "split/exit/forward.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <vector>

#include "base/neterr.h"
#include "base/stop_asio.h"
#include "base/text.h"
#include "platform/childexit.h"
#include "platform/platform.h"
#include "split/exit/times.h"
#include "split/net/io.h"
#include "ssh/device.h"

namespace tolm::split {

namespace {

std::vector<std::string> forwardArgs(int port, const std::string& host) {
  std::vector<std::string> args = {
      "-N",
      "-D",
      "127.0.0.1:" + std::to_string(port),
      "-o",
      "BatchMode=yes",
      "-o",
      "ExitOnForwardFailure=yes",
      "-o",
      "ServerAliveInterval=" + std::to_string(kSSHAliveInterval),
      "-o",
      "ServerAliveCountMax=" + std::to_string(kSSHAliveCountMax),
      "-o",
      "ConnectTimeout=" + std::to_string(kSSHConnectTimeout),
  };
  for (auto& a : ssh::sshHostArgs(host)) args.push_back(std::move(a));
  return args;
}

}  // namespace

asio::awaitable<void> dynamicForward::stop() const {
  if (kill) kill();
  co_await untilStopped(ended);
}

std::string dynamicForward::lastErrLine() const {
  return errOut ? lastLine(errOut->string()) : "";
}

asio::awaitable<result<dynamicForward>> startDynamicForward(stopSignal ctx, std::string host) {
  const exitTimes& t = exitTimeTable();
  auto ssh = platform::findSSH();
  if (!ssh) co_return ssh.err();
  auto port = freeLocalPort();
  if (!port) co_return port.err();

  platform::command cmd = platform::hiddenCmd(ctx, *ssh, forwardArgs(*port, host));
  dynamicForward f;
  f.port = *port;
  f.errOut = std::make_shared<limitedBuf>();
  cmd.err = platform::outputTo::toBuffer(f.errOut);
  auto started = platform::start(std::move(cmd));
  if (!started) co_return started.err();
  f.kill = platform::bindChild(*started);
  // No co_await inside the call: GCC 12 mishandles temporaries of a full
  // expression that suspends.
  const auto ex = co_await asio::this_coro::executor;
  platform::onChildExit(ex, std::move(*started), [ended = f.ended] { ended.fire(); });

  const std::string addr = "127.0.0.1:" + std::to_string(f.port);
  const auto deadline = std::chrono::steady_clock::now() + t.forwardStart;
  for (;;) {
    auto probe = co_await dialTcp(addr, ioLimit::after(t.probeConnect, &ctx));
    if (probe) {
      boost::system::error_code ignored;
      probe->close(ignored);
      co_return f;
    }
    // The pause ends early when ssh ends or the context fires.
    stopSignal pause = ctx.child();
    auto wake = f.ended.onStop([pause] { pause.fire(); });
    co_await sleepFor(pause, t.probeInterval);
    if (ctx.stopped()) {
      co_await f.stop();
      co_return stoppedError();
    }
    if (f.ended.stopped()) {
      const std::string last = f.lastErrLine();
      co_return error("SSH 连接失败：" + (last.empty() ? std::string("ssh 已退出") : last));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      co_await f.stop();
      co_return error("SSH 连接超时（25 秒）");
    }
  }
}

result<int> freeLocalPort() {
  asio::io_context io;
  tcp::acceptor ln(io);
  boost::system::error_code ec;
  const tcp::endpoint any(asio::ip::make_address_v4("127.0.0.1"), 0);
  ln.open(any.protocol(), ec);
  if (!ec) ln.bind(any, ec);
  if (!ec) ln.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return error("listen tcp 127.0.0.1:0: " + netError(ec).message);
  const int port = ln.local_endpoint(ec).port();
  if (ec) return netError(ec);
  ln.close(ec);
  return port;
}

std::string lastLine(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (auto nl = s.rfind('\n'); nl != std::string_view::npos) s = trimSpace(s.substr(nl + 1));
  return std::string(s);
}

}  // namespace tolm::split
