#include "ssh/errhint.h"

#include <vector>

#include "base/text.h"
#include "platform/texts.h"

namespace tolm::ssh {
namespace {

using words = std::vector<std::string_view>;

bool containsAny(std::string_view text, const words& ws) {
  for (std::string_view w : ws) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

struct rule {
  words any;
  // Words of which one must occur as well; empty when `any` decides alone.
  words alsoAny;
  std::string_view title;
  std::string_view hint;
};

// Order matters: a forwarding error quoting "connection refused" stays a
// forwarding error, and a bare "timed out" only catches what the longer
// words above it did not.
const std::vector<rule>& rules() {
  static const std::vector<rule> table{
      {{"没有找到 ssh 命令"},
       {},
       "电脑上没有 SSH 客户端",
       "请在终端运行 sudo apt install openssh-client，然后点重试。"},
      {{"没有找到 ssh.exe"},
       {},
       "电脑上没有 SSH 客户端",
       "请在「设置 → 系统 → 可选功能」里安装「OpenSSH 客户端」，或安装 Git for "
       "Windows，然后点重试。"},
      {{"could not resolve hostname", "name or service not known", "no such host"},
       {},
       "找不到这台服务器",
       "主机名解析失败。请检查 ~/.ssh/config 里的 Host 和 HostName 是否写对，或者网络 / DNS "
       "是否正常。"},
      {{"remote host identification has changed", "host key verification failed"},
       {},
       "服务器的指纹变了",
       "这台服务器的 SSH "
       "指纹和以前记录的不一致（重装系统或换了机器时会这样）。确认服务器没问题后，在 "
       "~/.ssh/known_hosts 里删掉对应那一行再重试。"},
      {{"unprotected private key file", "bad permissions", "bad owner or permissions"},
       {},
       "私钥文件的权限太宽",
       platform::kTexts.keyPermsHint},
      {{"no such identity", "identity file"},
       {"not accessible", "no such file"},
       "找不到私钥文件",
       "~/.ssh/config 里的 IdentityFile 指向的文件不存在，请检查路径。"},
      {{"permission denied"},
       {},
       "服务器拒绝了你的密钥",
       "登录被拒绝：这把私钥没有被这台服务器接受，或者用户名不对。请检查 ~/.ssh/config 里的 User "
       "和 IdentityFile，以及服务器上的 authorized_keys。"},
      {{"administratively prohibited", "open failed", "connect failed"},
       {},
       "服务器上的面板没有响应",
       "SSH "
       "登录成功了，但转发到服务器本机的面板端口失败。请确认服务器上的面板服务在运行，端口和「远程"
       "端口」设置一致（默认 8090）。"},
      {{"connection refused"},
       {},
       "服务器没有接受连接",
       "目标端口没有程序在监听。请确认服务器在运行、SSH 端口（默认 "
       "22）填对了；如果是面板，确认面板服务已经启动。"},
      {{"面板没有响应"},
       {},
       "服务器上的面板没有响应",
       "SSH 隧道已经通了，但等了 25 "
       "秒面板没回应。请确认服务器上的面板服务在运行、监听的端口和「远程端口」设置一致。"},
      {{"connection timed out", "operation timed out", "timed out"},
       {},
       "连接服务器超时",
       "10 秒内没连上。请检查服务器是否开机、IP 是否正确，以及防火墙 / 安全组有没有放行 SSH "
       "端口。"},
      {{"network is unreachable", "no route to host"},
       {},
       "网络不通",
       "这台电脑到服务器之间没有可用的路由。请检查本机网络、VPN 或代理设置。"},
      {{"都被占用"},
       {},
       "本机端口被占用",
       "用来建立隧道的本机端口都被别的程序占了。关掉占用它们的程序，或在设置里换一个本机端口。"},
  };
  return table;
}

}  // namespace

errorHint explainError(std::string_view text) {
  const std::string lowered = lowerAscii(text);
  for (const rule& r : rules()) {
    if (!containsAny(lowered, r.any)) continue;
    if (!r.alsoAny.empty() && !containsAny(lowered, r.alsoAny)) continue;
    return {std::string(r.title), std::string(r.hint)};
  }
  return {};
}

}  // namespace tolm::ssh
