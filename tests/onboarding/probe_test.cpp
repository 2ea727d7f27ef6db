#include "onboarding/probe.h"

#include <gtest/gtest.h>

#include "onboarding/userr.h"

namespace tolm::onboarding {
namespace {

struct validateCase {
  const char* name;
  srvProbeIn in;
  srvProbeIn want;  // after normalizing, when msg is empty
  const char* msg;
  const char* next;
};

class Validate : public ::testing::TestWithParam<validateCase> {};

TEST_P(Validate, NormalizesAndChecksInOrder) {
  const validateCase& c = GetParam();
  srvProbeIn in = c.in;
  status s = in.validate();
  if (std::string(c.msg).empty()) {
    ASSERT_TRUE(s.ok()) << s.err().message;
    EXPECT_EQ(in.Host, c.want.Host);
    EXPECT_EQ(in.Port, c.want.Port);
    EXPECT_EQ(in.User, c.want.User);
    EXPECT_EQ(in.Name, c.want.Name);
    return;
  }
  ASSERT_FALSE(s.ok());
  ASSERT_NE(asUserErr(s.err()), nullptr);
  EXPECT_EQ(s.err().message, c.msg);
  EXPECT_EQ(s.err().hint, c.next);
}

const char* kHostHint = "填服务商给你的 IP，例如 203.0.113.10，不要带 http:// 或端口。";

INSTANTIATE_TEST_SUITE_P(
    Cases, Validate,
    ::testing::Values(
        validateCase{"defaults",
                     {" 203.0.113.10 ", 0, "", " web "},
                     {"203.0.113.10", 22, "root", "web"},
                     "",
                     ""},
        validateCase{"ipv6InBrackets",
                     {"[2001:db8::1]", 2222, "admin", ""},
                     {"2001:db8::1", 2222, "admin", ""},
                     "",
                     ""},
        validateCase{"userWithDotAndDigit",
                     {"h.example", 22, "a.b2", ""},
                     {"h.example", 22, "a.b2", ""},
                     "",
                     ""},
        validateCase{"emptyHost", {"  ", 22, "root", ""}, {}, "请填服务器的 IP", ""},
        validateCase{
            "url", {"http://203.0.113.10", 22, "root", ""}, {}, "IP 地址的格式不对", kHostHint},
        validateCase{"hostWithSpace",
                     {"203.0.113.10 22", 22, "root", ""},
                     {},
                     "IP 地址的格式不对",
                     kHostHint},
        // The host is checked before the port, the port before the user.
        validateCase{"badHostAndPort", {"-x", 70000, "1", ""}, {}, "IP 地址的格式不对", kHostHint},
        validateCase{"portTooBig",
                     {"h", 65536, "1", ""},
                     {},
                     "端口应该是 1 到 65535 之间的数字",
                     "不知道就填 22。"},
        validateCase{"portNegative",
                     {"h", -1, "root", ""},
                     {},
                     "端口应该是 1 到 65535 之间的数字",
                     "不知道就填 22。"},
        validateCase{
            "userStartsWithDigit", {"h", 22, "1root", ""}, {}, "用户名的格式不对", "一般是 root。"},
        validateCase{"user33Chars",
                     {"h", 22, std::string(33, 'a'), ""},
                     {},
                     "用户名的格式不对",
                     "一般是 root。"},
        validateCase{"user32Chars",
                     {"h", 22, std::string(32, 'a'), ""},
                     {"h", 22, std::string(32, 'a'), ""},
                     "",
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SrvName, TrimsDropsControlsAndCuts) {
  struct {
    std::string in, want;
  } cases[] = {
      {"  my box  ", "my box"},
      {"a\tb\x7f"
       "c",
       "abc"},
      {"a\xC2\x85"
       "b",
       "ab"},                                                    // U+0085
      {"\xE4\xB8\x9C\xE4\xBA\xAC", "\xE4\xB8\x9C\xE4\xBA\xAC"},  // two CJK characters stay
      {std::string(30, 'x'), std::string(24, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(srvName(c.in), c.want) << c.in;
  // 30 Chinese characters keep 24 whole characters (72 bytes).
  std::string han;
  for (int i = 0; i < 30; ++i) han += "\xE4\xB8\x9C";
  EXPECT_EQ(srvName(han), han.substr(0, 72));
}

TEST(KeyTypeName, NamesTheFamily) {
  const std::pair<const char*, const char*> cases[] = {{"ssh-ed25519", "ED25519"},
                                                       {"ecdsa-sha2-nistp256", "ECDSA"},
                                                       {"rsa-sha2-512", "RSA"},
                                                       {"ssh-rsa", "RSA"},
                                                       {"sk-ssh-ed25519@openssh.com", "ED25519"},
                                                       {"ssh-dss", "SSH-DSS"}};
  for (auto [in, want] : cases) EXPECT_EQ(keyTypeName(in), want) << in;
}

TEST(ConnErr, FirstMatchingRowDecides) {
  const srvProbeIn v6{"2001:db8::1", 2222, "root", ""};
  const srvProbeIn v4{"203.0.113.10", 22, "root", ""};
  struct {
    const char* text;
    const srvProbeIn* in;
    std::string msg;
  } cases[] = {
      {"lookup nohost.invalid: no such host", &v4, "找不到这个地址"},
      {"dial tcp 203.0.113.10:22: connection refused", &v4,
       "连不上 203.0.113.10:22：这个端口没有开 SSH"},
      {"dial tcp: i/o timeout", &v6, "连不上 [2001:db8::1]:2222：等了很久没有回应"},
      {"context deadline exceeded", &v4, "连不上 203.0.113.10:22：等了很久没有回应"},
      {"Network is unreachable", &v4, "这台电脑到服务器的网络不通"},
      {"connect: no route to host", &v4, "这台电脑到服务器的网络不通"},
      {"ssh: handshake failed: EOF", &v4, "连上了 203.0.113.10:22，但对方马上断开了"},
      {"read: connection reset by peer", &v4, "连上了 203.0.113.10:22，但对方马上断开了"},
      // "refused" comes before "handshake".
      {"ssh: handshake failed: connection refused", &v4,
       "连不上 203.0.113.10:22：这个端口没有开 SSH"},
      {"something odd", &v4, "连不上这台服务器"},
  };
  for (const auto& c : cases) {
    error e = connErr(error(c.text), *c.in);
    EXPECT_EQ(e.message, c.msg) << c.text;
    EXPECT_FALSE(e.hint.empty()) << c.text;
    EXPECT_NE(asUserErr(e), nullptr);
  }
  // A userErr, also a wrapped one, passes unchanged.
  const error mine = userErr("mine", "hint");
  EXPECT_EQ(connErr(mine, v4).message, "mine");
  EXPECT_EQ(connErr(error::wrap("outer timeout", mine), v4).message, "mine");
  EXPECT_EQ(connErr(error::wrap("outer timeout", mine), v4).hint, "hint");
}

}  // namespace
}  // namespace tolm::onboarding
