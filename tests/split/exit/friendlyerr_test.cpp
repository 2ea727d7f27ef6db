// friendlyErr over the raw texts the split routing really produces, one case
// per rule and per branch of a rule, plus the order between rules.
#include "split/exit/friendlyerr.h"

#include <gtest/gtest.h>

namespace tolm::split {
namespace {

struct friendlyCase {
  std::string name;
  // A friend defined inside the struct is found by argument-dependent lookup and adds no member,
  // so the aggregate still initialises in the order name, raw, want.
  friend void PrintTo(const friendlyCase& c, std::ostream* os) { *os << c.name; }
  std::string raw;
  // Equal to raw where no rule applies: such a text must come back unchanged.
  std::string want;
};

class FriendlyErr : public ::testing::TestWithParam<friendlyCase> {};

TEST_P(FriendlyErr, Shortens) {
  // The whole result is compared, so a leftover prefix or an added detail fails the case as much
  // as a wrong rule does.
  EXPECT_EQ(friendlyErr(GetParam().raw), GetParam().want);
}

// Some cases fit more than one rule and so pin the order: "SSH 连接失败：用户名或密码不对" has the prefix of an
// unreachable VPS, yet the password text wins. A handshake or login failure behind the landing
// prefix means a wrong kind of proxy, unless the text also tells of a timeout ("timed out",
// "deadline exceeded" or "超时"); then the landing counts as possibly expired. Behind the SSH prefix
// "timed out" gives the timeout text, but "Timeout" with a capital falls back to the plain "连不上这台
// VPS".
INSTANTIATE_TEST_SUITE_P(
    Table, FriendlyErr,
    ::testing::Values(
        friendlyCase{"wrongPasswordAsIs", "住宅 IP：用户名或密码不对", "用户名或密码不对"},
        friendlyCase{"wrongPasswordBeatsSSH", "SSH 连接失败：用户名或密码不对", "用户名或密码不对"},
        friendlyCase{"landingHandshake", "检测出口失败：住宅 IP：SOCKS 握手被拒绝",
                     "对方不是 SOCKS5 代理，或者需要用户名和密码"},
        friendlyCase{"landingAuthReply", "住宅 IP：认证失败：EOF",
                     "对方不是 SOCKS5 代理，或者需要用户名和密码"},
        friendlyCase{"landingHandshakeTimeout", "住宅 IP：SOCKS 握手失败：operation timed out",
                     "住宅 IP 没有回应，可能已经过期"},
        friendlyCase{"landingAuthDeadline", "住宅 IP：认证失败：deadline exceeded",
                     "住宅 IP 没有回应，可能已经过期"},
        friendlyCase{"landingChineseTimeout", "住宅 IP：SOCKS 握手失败：超时",
                     "住宅 IP 没有回应，可能已经过期"},
        // Without the landing's prefix a handshake error is no landing error.
        friendlyCase{"handshakeWithoutLanding", "SOCKS 握手被拒绝", "SOCKS 握手被拒绝"},
        friendlyCase{"landingPrefixAlone", "住宅 IP：SOCKS 连接被拒绝（代码 5）",
                     "住宅 IP：SOCKS 连接被拒绝（代码 5）"},
        friendlyCase{"landingUnreachable", "从 VPS 连不上住宅 IP：SOCKS 连接被拒绝（代码 5）",
                     "连不上这个住宅 IP：地址或端口不对，或者已经过期"},
        friendlyCase{"sshDropped", "SSH 连接断开：Connection reset by peer",
                     "和 VPS 的连接断开了，正在自动重连"},
        friendlyCase{"sshExplained",
                     "SSH 连接失败：ssh: connect to host 10.0.0.1 port 22: Connection refused",
                     "服务器没有接受连接"},
        friendlyCase{"sshExplainedCaseless", "SSH 连接失败：Permission denied (publickey).",
                     "服务器拒绝了你的密钥"},
        friendlyCase{"sshNotFound", "没有找到 ssh 命令：PATH 里没有", "电脑上没有 SSH 客户端"},
        // The forwarding rule of explainError is about the panel; never here.
        friendlyCase{"sshOpenFailed", "SSH 连接失败：channel 3: open failed: connect failed",
                     "连不上这台 VPS"},
        friendlyCase{"sshOpenFailedTimeout",
                     "SSH 连接失败：channel 3: open failed: connect failed: Connection timed out",
                     "连不上这台 VPS：超时没有回应"},
        friendlyCase{"sshTimeoutOwnText", "SSH 连接超时（25 秒）", "连不上这台 VPS：超时没有回应"},
        friendlyCase{"sshUnexplained", "SSH 连接失败：ssh 已退出", "连不上这台 VPS"},
        friendlyCase{"sshTimeoutIsCaseSensitive", "SSH 连接失败：ssh 已退出 Timeout",
                     "连不上这台 VPS"},
        friendlyCase{"detectTimeout", "检测出口失败：https://ip.example/ timed out",
                     "超时没有回应，请稍后再试"},
        friendlyCase{"detectOther", "检测出口失败：https://ip.example/ 返回 500",
                     "没有查到出口 IP，请稍后再试"},
        friendlyCase{"detectNoIP", "检测出口失败：没有拿到出口 IP", "没有查到出口 IP，请稍后再试"},
        friendlyCase{"unknownAsIs", "这个出口已经不存在了", "这个出口已经不存在了"},
        friendlyCase{"emptyAsIs", "", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tolm::split
