#include "panel/desktopkey.h"

#include <memory>
#include <vector>

#include "base/limitedbuf.h"
#include "base/text.h"
#include "panel/contract.h"
#include "base/neterr.h"
#include "panel/timing.h"
#include "platform/platform.h"

namespace tolm::panel {

namespace {

// `\n` stays two characters here: the remote tr reads them as a line break.
constexpr const char* kKeyCommand =
    "umask 077; f=$HOME/.tolm-desktop-key; [ -s $f ] || head -c 32 /dev/urandom | od -An -tx1 | "
    "tr -d ' \\n' > $f; chmod 600 $f; cat $f";


error fetchFailed(const error& why, const limitedBuf& errOut) {
  return error::wrap("读取服务器上的桌面密钥失败：" + why.message + " " + errOut.string(), why);
}

}  // namespace

result<std::string> fetchDesktopKey(const stopSignal& stop, const std::string& sshHost) {
  auto ssh = platform::findSSH();
  if (!ssh) return ssh.err();

  stopSignal limit = stop.childFor(timings().keyFetch);
  platform::command cmd =
      platform::hiddenCmd(limit, *ssh,
                          {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-o",
                           "StrictHostKeyChecking=accept-new", "--", sshHost, kKeyCommand});
  // Both bounded: a server that floods its output cannot make us hold it all.
  auto out = std::make_shared<limitedBuf>();
  auto errOut = std::make_shared<limitedBuf>();
  cmd.out = platform::outputTo::toBuffer(out);
  cmd.err = platform::outputTo::toBuffer(errOut);
  auto c = platform::start(std::move(cmd));
  if (!c) return fetchFailed(c.err(), *errOut);
  if (c->wait() != 0) {
    if (stop.stopped()) return fetchFailed(stoppedError(), *errOut);
    if (limit.stopped()) return fetchFailed(timeoutError(), *errOut);
    return fetchFailed(error(c->endText()), *errOut);
  }

  std::string key = out->string();
  if (!isLowerHex(key, contract::desktopKeyLength)) {
    return error("服务器返回的桌面密钥格式不正确");
  }
  return key;
}

}  // namespace tolm::panel
