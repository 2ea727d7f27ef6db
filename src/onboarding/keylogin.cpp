// The checks made with the system ssh through the user's configuration.
#include "base/limitedbuf.h"
#include "base/text.h"
#include "onboarding/addmgr.h"
#include "onboarding/userr.h"
#include "platform/platform.h"
#include "ssh/errhint.h"

namespace tolm::onboarding {

using namespace std::chrono_literals;

std::vector<std::string> addMgr::sshOpts(const std::vector<std::string>& extra) const {
  std::vector<std::string> a{
      "-o", "BatchMode=yes",    "-o", "ConnectTimeout=12", "-o", "StrictHostKeyChecking=yes",
      "-o", "UpdateHostKeys=no"};
  if (paths_.Explicit) {
    a.insert(a.end(), {"-F", replaceAll(paths_.Config, "\\", "/"), "-o",
                       "UserKnownHostsFile=" + replaceAll(paths_.KnownHosts, "\\", "/")});
  }
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

status addMgr::keyLogin(const stopSignal& stop, const std::string& alias) const {
  result<std::string> ssh = sshPath_();
  if (!ssh) return userErr("这台电脑上没有 SSH 客户端", ssh.err().message);

  platform::command cmd =
      platform::hiddenCmd(stop.childFor(30s), *ssh, sshOpts({alias, "echo TOLMVPS_KEY_OK"}));
  // The server decides how much it writes: keep only the last words.
  auto out = std::make_shared<limitedBuf>();
  cmd.out = platform::outputTo::toBuffer(out);
  cmd.err = platform::outputTo::toBuffer(out);
  std::string output;
  bool ok = false;
  if (result<platform::child> c = platform::start(std::move(cmd)); c) {
    const int code = c->wait();
    output = out->string();
    ok = code == 0 && output.find("TOLMVPS_KEY_OK") != std::string::npos;
  } else {
    output = c.err().message;
  }
  if (ok) return {};

  const ssh::errorHint h = ssh::explainError(output);
  if (!h.title.empty() && lowerAscii(output).find("permission denied") == std::string::npos) {
    return userErr("用密钥登录失败：" + h.title, h.hint);
  }
  return userErr("公钥已经放到服务器上，但用密钥登录没有成功",
                 "可能是服务器关闭了密钥登录（PubkeyAuthentication no）、改了 "
                 "AuthorizedKeysFile，或者用户主目录的权限太宽。请在服务器上检查 "
                 "/etc/ssh/sshd_config，或者查看 /var/log/auth.log。");
}

}  // namespace tolm::onboarding
