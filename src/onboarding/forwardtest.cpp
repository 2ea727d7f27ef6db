// The forwarding test of a new server: the system ssh as a dynamic forward
// through the new configuration, and the public IPs seen through it.
#include "base/limitedbuf.h"
#include "base/text.h"
#include "onboarding/addmgr.h"
#include "onboarding/checks.h"
#include "onboarding/tcpdial.h"
#include "onboarding/userr.h"
#include "platform/platform.h"

namespace tolm::onboarding {

namespace {

using namespace std::chrono_literals;

constexpr auto kOpenLimit = 25s;

std::string lastLine(std::string_view text) {
  const std::string_view t = trimSpace(text);
  const std::size_t nl = t.find_last_of("\r\n");
  return std::string(nl == std::string_view::npos ? t : trimSpace(t.substr(nl + 1)));
}

error timedOut() {
  return userErr("实测转发超时", "请稍后再试。");
}

// Kills ssh and reaps it on every way out.
struct forwardChild {
  platform::child c;
  std::function<void()> kill;
  ~forwardChild() {
    if (kill) kill();
    c.wait();
  }
};

}  // namespace

result<addMgr::forwardSeen> addMgr::testForward(const stopSignal& stop,
                                                const std::string& alias) const {
  result<std::string> ssh = sshPath_();
  if (!ssh) return ssh.err();
  if (!exits_) return error("没有检测出口 IP 的办法");
  result<int> port = exits_->freeLocalPort();
  if (!port) return port.err();

  auto errOut = std::make_shared<limitedBuf>();
  // Not tied to the add's stop: it is killed below on every way out.
  platform::command cmd =
      platform::hiddenCmd(stopSignal(), *ssh,
                          sshOpts({"-N", "-D", "127.0.0.1:" + std::to_string(*port), "-o",
                                   "ExitOnForwardFailure=yes", alias}));
  cmd.err = platform::outputTo::toBuffer(errOut);
  result<platform::child> started = platform::start(std::move(cmd));
  if (!started) return started.err();
  forwardChild fw{std::move(*started), {}};
  fw.kill = platform::bindChild(fw.c);
  // A stop ends ssh, which ends the wait below at once.
  const stopSignal::callback onStop = stop.onStop([&fw] { fw.c.kill(); });

  const auto end = std::chrono::steady_clock::now() + kOpenLimit;
  for (;;) {
    if (stop.stopped()) return timedOut();
    if (result<std::unique_ptr<tcpConn>> tcp = dialTCP(stop, "127.0.0.1", *port, 1s); tcp) break;
    if (stop.stopped()) return timedOut();
    if (fw.c.waitFor(300ms)) {
      if (stop.stopped()) return timedOut();
      const std::string text = errOut->string();
      if (saysProhibited(text)) return forwardingRefused();
      const std::string last = lastLine(text);
      return userErr("用系统 ssh 建立转发失败", last.empty() ? "ssh 已退出" : last);
    }
    if (std::chrono::steady_clock::now() > end) return timedOut();
  }

  result<std::vector<std::string>> ips = exits_->detect(stop.childFor(40s), *port);
  if (!ips) {
    if (saysProhibited(errOut->string() + ips.err().message)) return forwardingRefused();
    return userErr(
        "经这台服务器查不到出口 IP",
        "密钥登录已经成功，但经它访问外网失败。请确认服务器自己能上网（例如在服务器上执行 "
        "curl " +
            platform::services().ip4 + "），再接入一次。");
  }
  forwardSeen seen{*ips, {}};
  if (result<exitPlace> at = exits_->locate(stop.childFor(12s), *port); at) seen.at = *at;
  return seen;
}

}  // namespace tolm::onboarding
