// The login's answers to servers that refuse, or ask for a new password, in
// ways a stock sshd shows only with special accounts: a scripted libssh server.
#include "scripted_sshd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "onboarding/login.h"
#include "onboarding/probe.h"
#include "onboarding/userr.h"

namespace tolm::onboarding {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using tolm::testing::authScript;
using tolm::testing::ScriptedSshd;

constexpr std::string_view kChangeMsg = "这台服务器要求先修改密码才能登录";
constexpr std::string_view kWrongPassword = "用户名或密码不对";
constexpr std::string_view kRootHint = "PermitRootLogin";

ssh::sshPubKey publicOf(ssh_key key) {
  char* b64 = nullptr;
  EXPECT_EQ(ssh_pki_export_pubkey_base64(key, &b64), SSH_OK);
  if (b64 == nullptr) return {};
  result<ssh::sshPubKey> k = ssh::pubKeyFromFields(ssh_key_type_to_char(ssh_key_type(key)), b64);
  ssh_string_free_char(b64);
  EXPECT_TRUE(k.ok());
  return k.ok() ? *k : ssh::sshPubKey{};
}

pendingSrv pendingFor(const ScriptedSshd& s, const std::string& user) {
  pendingSrv p;
  p.in = {"127.0.0.1", s.port(), user, ""};
  p.key = publicOf(s.hostKey());
  return p;
}

struct loginCase {
  std::string name;
  authScript script;
  std::string user;
  std::string_view msg;
  bool rootHint = false;  // the PermitRootLogin sentence is in the hint
};

void PrintTo(const loginCase& c, std::ostream* os) {
  *os << c.name;
}

// Logs in with a password to a server following `c.script`.
void expectLogin(const loginCase& c) {
  ScriptedSshd server(c.script);
  ASSERT_TRUE(server.start());

  // Every answer here comes at once; a login that waits out its 30-second
  // limit instead has missed what the server said.
  std::future<result<std::unique_ptr<sshConn>>> dial = std::async(std::launch::async, [&] {
    return dialOnce(stopSignal(), pendingFor(server, c.user), "hunter2", "", "");
  });
  ASSERT_EQ(dial.wait_for(10s), std::future_status::ready);
  result<std::unique_ptr<sshConn>> conn = dial.get();
  ASSERT_FALSE(conn.ok());
  const error* u = asUserErr(conn.err());
  ASSERT_NE(u, nullptr) << conn.err().message;
  EXPECT_EQ(u->message, c.msg);
  if (c.rootHint) {
    EXPECT_THAT(u->hint, HasSubstr(kRootHint));
  } else {
    EXPECT_THAT(u->hint, Not(HasSubstr(kRootHint)));
  }
  // The server counts a request once its send returned, which may be after
  // the client has read it and gone: read the counts once the server is done.
  ASSERT_TRUE(server.waitDone());
  EXPECT_GE(server.authRequests(), 1);
  // The server really sent what the case is about.
  EXPECT_EQ(server.changeRequestsSent(), c.script.changePrompt.empty() ? 0 : 1);
  EXPECT_EQ(server.kbdRoundsSent(), c.script.kbdPrompt.empty() ? 0 : 1);
}

class ScriptedLogin : public ::testing::TestWithParam<loginCase> {};

TEST_P(ScriptedLogin, PasswordLoginIsExplained) {
  expectLogin(GetParam());
}

authScript kbd(std::string name, std::string instruction, std::string prompt) {
  return {SSH_AUTH_METHOD_INTERACTIVE, "", std::move(name), std::move(instruction),
          std::move(prompt)};
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ScriptedLogin,
    ::testing::Values(
        loginCase{
            "publickey_only", {SSH_AUTH_METHOD_PUBLICKEY}, "root", "这台服务器不允许用密码登录"},
        loginCase{"kbd_expired_in_prompt",
                  kbd("", "", "WARNING: Your password has EXPIRED.\nPassword: "), "root",
                  kChangeMsg},
        loginCase{"kbd_current_password", kbd("", "", "(current) UNIX password: "), "admin",
                  kChangeMsg},
        loginCase{"kbd_expired_in_instruction",
                  kbd("", "You are required to change your password immediately.", "Password: "),
                  "admin", kChangeMsg},
        loginCase{"kbd_expired_in_name", kbd("Password Expired", "", "Password: "), "admin",
                  kChangeMsg},
        loginCase{"kbd_plain_prompt_refused_root", kbd("", "", "Password: "), "root",
                  kWrongPassword, true},
        loginCase{"kbd_plain_prompt_refused_user", kbd("", "", "Password: "), "admin",
                  kWrongPassword},
        loginCase{
            "password_refused_root", {SSH_AUTH_METHOD_PASSWORD}, "root", kWrongPassword, true}),
    [](const ::testing::TestParamInfo<loginCase>& i) { return i.param.name; });

// A password request answered with SSH_MSG_USERAUTH_PASSWD_CHANGEREQ.
TEST(ScriptedChangeRequest, PasswordLoginIsToldToChangeIt) {
  expectLogin({"password_change_request",
               {SSH_AUTH_METHOD_PASSWORD, "Your password has expired. Enter a new one."},
               "root",
               kChangeMsg});
}

TEST(ScriptedProbe, HostKeyComesWithoutAnyLoginAttempt) {
  ScriptedSshd server(authScript{});
  ASSERT_TRUE(server.start());

  result<hostKeySeen> seen =
      fetchHostKey(stopSignal(), {"127.0.0.1", server.port(), "root", ""}, {});
  ASSERT_TRUE(seen.ok()) << seen.err().message;
  EXPECT_EQ(seen->key, publicOf(server.hostKey()));
  EXPECT_EQ(seen->remoteAddr, "127.0.0.1:" + std::to_string(server.port()));

  // libssh's own fingerprint of the generated key.
  unsigned char* hash = nullptr;
  size_t hashLen = 0;
  ASSERT_EQ(ssh_get_publickey_hash(server.hostKey(), SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLen),
            0);
  char* expected = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLen);
  ssh_clean_pubkey_hash(&hash);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(ssh::fingerprintSHA256(seen->key), std::string(expected));
  ssh_string_free_char(expected);

  // The probe closed its connection before returning; the server has seen
  // the session end, and no authentication request in it.
  ASSERT_TRUE(server.waitDone());
  EXPECT_EQ(server.authRequests(), 0);
}

}  // namespace
}  // namespace tolm::onboarding
