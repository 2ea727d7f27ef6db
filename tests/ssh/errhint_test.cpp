#include "ssh/errhint.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/texts.h"

namespace tolm::ssh {
namespace {

struct hintCase {
  const char* name;
  std::string text;
  std::string title;  // empty: nothing matches
};
void PrintTo(const hintCase& c, std::ostream* os) {
  *os << c.name;
}

// Titles are shared by some rules, so cases that must reach one rule rather
// than its neighbour also check a word of the hint (see below).
const hintCase kCases[] = {
    {"no_ssh_linux", "没有找到 ssh 命令。请安装 OpenSSH 客户端", "电脑上没有 SSH 客户端"},
    {"no_ssh_windows", "没有找到 ssh.exe", "电脑上没有 SSH 客户端"},
    {"resolve", "ssh: Could not resolve hostname my-vps: Name or service not known",
     "找不到这台服务器"},
    {"resolve_service", "getaddrinfo: name or service not known", "找不到这台服务器"},
    {"no_such_host", "dial tcp: lookup x.invalid: no such host", "找不到这台服务器"},
    {"host_changed", "@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @", "服务器的指纹变了"},
    {"host_key_failed", "Host key verification failed.", "服务器的指纹变了"},
    {"unprotected_key", "WARNING: UNPROTECTED PRIVATE KEY FILE!", "私钥文件的权限太宽"},
    {"bad_permissions", "Load key \"k\": bad permissions", "私钥文件的权限太宽"},
    {"bad_owner", "Bad owner or permissions on /home/u/.ssh/config", "私钥文件的权限太宽"},
    {"identity_missing", "no such identity: /home/u/.ssh/id_x: No such file or directory",
     "找不到私钥文件"},
    {"identity_inaccessible", "Warning: Identity file /k not accessible: Permission denied",
     "找不到私钥文件"},
    // Mentions an identity file, but neither missing nor inaccessible.
    {"identity_falls_through", "identity file /k: permission denied (publickey)",
     "服务器拒绝了你的密钥"},
    {"identity_alone", "identity file /k is of an unknown type", ""},
    {"permission_denied", "user@host: Permission denied (publickey,password).",
     "服务器拒绝了你的密钥"},
    {"prohibited", "channel 2: open failed: administratively prohibited: open failed",
     "服务器上的面板没有响应"},
    {"open_failed_and_refused", "channel 3: open failed: connect failed: Connection refused",
     "服务器上的面板没有响应"},
    {"refused", "ssh: connect to host 192.0.2.1 port 22: Connection refused", "服务器没有接受连接"},
    {"panel_silent", "SSH 隧道已建立，但面板没有响应", "服务器上的面板没有响应"},
    {"connection_timed_out", "ssh: connect to host 192.0.2.1 port 22: Connection timed out",
     "连接服务器超时"},
    {"operation_timed_out", "Operation timed out", "连接服务器超时"},
    {"bare_timed_out", "Connection to 192.0.2.1 TIMED OUT during banner exchange",
     "连接服务器超时"},
    {"unreachable", "connect: Network is unreachable", "网络不通"},
    {"no_route", "No route to host", "网络不通"},
    {"ports_taken", "18090–18189 的本机端口都被占用", "本机端口被占用"},
    {"unknown", "kex_exchange_identification: read: Connection reset by peer", ""},
    {"empty", "", ""},
};

class explainErrorTable : public testing::TestWithParam<hintCase> {};

TEST_P(explainErrorTable, givesTheFirstMatchingRule) {
  const hintCase& c = GetParam();
  errorHint h = explainError(c.text);
  EXPECT_EQ(h.title, c.title);
  EXPECT_EQ(h.hint.empty(), c.title.empty());
}

INSTANTIATE_TEST_SUITE_P(rules, explainErrorTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Rules 1 and 2, and 8 and 10, share a title; their hints tell them apart.
TEST(explainError, rulesWithTheSameTitleKeepTheirOwnHint) {
  EXPECT_EQ(explainError("没有找到 ssh 命令").hint,
            "请在终端运行 sudo apt install openssh-client，然后点重试。");
  EXPECT_EQ(explainError("没有找到 ssh.exe").hint,
            "请在「设置 → 系统 → 可选功能」里安装「OpenSSH 客户端」，或安装 Git for "
            "Windows，然后点重试。");
  EXPECT_EQ(
      explainError("open failed").hint,
      "SSH 登录成功了，但转发到服务器本机的面板端口失败。请确认服务器上的面板服务在运行，端口和"
      "「远程端口」设置一致（默认 8090）。");
  EXPECT_EQ(explainError("面板没有响应").hint,
            "SSH 隧道已经通了，但等了 25 "
            "秒面板没回应。请确认服务器上的面板服务在运行、监听的端口和「远程端口」设置一致。");
}

TEST(explainError, everyHintIsTheFullSentence) {
  EXPECT_EQ(explainError("Could not resolve hostname").hint,
            "主机名解析失败。请检查 ~/.ssh/config 里的 Host 和 HostName 是否写对，或者网络 / DNS "
            "是否正常。");
  EXPECT_EQ(
      explainError("host key verification failed").hint,
      "这台服务器的 SSH 指纹和以前记录的不一致（重装系统或换了机器时会这样）。确认服务器没问题后"
      "，在 ~/.ssh/known_hosts 里删掉对应那一行再重试。");
  EXPECT_EQ(explainError("bad permissions").hint, platform::kTexts.keyPermsHint);
  EXPECT_EQ(explainError("no such identity: no such file").hint,
            "~/.ssh/config 里的 IdentityFile 指向的文件不存在，请检查路径。");
  EXPECT_EQ(
      explainError("permission denied").hint,
      "登录被拒绝：这把私钥没有被这台服务器接受，或者用户名不对。请检查 ~/.ssh/config 里的 User "
      "和 IdentityFile，以及服务器上的 authorized_keys。");
  EXPECT_EQ(
      explainError("connection refused").hint,
      "目标端口没有程序在监听。请确认服务器在运行、SSH 端口（默认 22）填对了；如果是面板，确认面板"
      "服务已经启动。");
  EXPECT_EQ(
      explainError("timed out").hint,
      "10 秒内没连上。请检查服务器是否开机、IP 是否正确，以及防火墙 / 安全组有没有放行 SSH 端口。");
  EXPECT_EQ(explainError("no route to host").hint,
            "这台电脑到服务器之间没有可用的路由。请检查本机网络、VPN 或代理设置。");
  EXPECT_EQ(
      explainError("都被占用").hint,
      "用来建立隧道的本机端口都被别的程序占了。关掉占用它们的程序，或在设置里换一个本机端口。");
}

}  // namespace
}  // namespace tolm::ssh
