#include "onboarding/login.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "fixtures/process.h"
#include "fixtures/temp_dir.h"
#include "onboarding/userr.h"

namespace tolm::onboarding {
namespace {

using tolm::testing::readFile;
using tolm::testing::run;
using tolm::testing::TempDir;

TEST(PwChangePrompt, FindsExpiredPasswordPrompts) {
  const std::pair<const char*, bool> cases[] = {
      {"Password: ", false},
      {"You are required to change your password immediately", true},
      {"WARNING: Your password has expired.", true},
      {"(current) UNIX password:", true},
      {"Current Password: ", true},
      {"New password: ", true},
      {"Password change REQUIRED", true},
      {"you MUST CHANGE it", true},
      {"Verification code:", false},
  };
  for (auto [text, want] : cases) EXPECT_EQ(pwChangePrompt(text), want) << text;
}

// Key files made by the real ssh-keygen, once for the suite.
class ParseKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("tolm-parsekey-");
    make("plain", {"-t", "ed25519", "-N", ""});
    make("secret", {"-t", "ed25519", "-N", "pw-12345"});
    make("pem", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", ""});
    make("pemsecret", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "pw-12345"});
  }
  static void TearDownTestSuite() { delete dir_; }
  static void make(const std::string& name, std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/ssh-keygen",   "-q", "-f",
                                  (*dir_ / name).string(), "-C", "test"};
    argv.insert(argv.end(), args.begin(), args.end());
    tolm::testing::RunResult r = run(argv);
    ASSERT_TRUE(r.ok()) << r.err;
  }
  static std::string key(const std::string& name) { return readFile(*dir_ / name); }
  static TempDir* dir_;
};
TempDir* ParseKey::dir_ = nullptr;

TEST_F(ParseKey, ErrorTable) {
  const std::string kWrong = "私钥或私钥密码不对";
  const std::string kEncrypted = "这把私钥有密码，请填私钥密码";
  const std::string kUnknown = "看不懂这把私钥";
  struct {
    const char* name;
    std::string text, pass, msg;
  } cases[] = {
      {"plain", key("plain"), "", ""},
      {"plainCRLFAndBlankLines", "\r\n\r\n" + replaceAll(key("plain"), "\n", "\r\n") + "\r\n\r\n",
       "", ""},
      {"plainWithUnneededPassphrase", key("plain"), "pw-12345", ""},
      {"encryptedWithoutPassphrase", key("secret"), "", kEncrypted},
      {"encryptedWrongPassphrase", key("secret"), "nope", kWrong},
      {"encryptedRightPassphrase", key("secret"), "pw-12345", ""},
      {"pem", key("pem"), "", ""},
      {"pemEncryptedWithoutPassphrase", key("pemsecret"), "", kEncrypted},
      {"pemEncryptedWrongPassphrase", key("pemsecret"), "nope", kWrong},
      {"pemEncryptedRightPassphrase", key("pemsecret"), "pw-12345", ""},
      {"truncatedWithPassphrase", key("plain").substr(0, 120), "x", kWrong},
      {"putty", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n", "",
       "这是 PuTTY 格式的私钥（.ppk），用不了"},
      {"publicKey", key("plain.pub"), "", kUnknown},
      {"garbage", "hello", "", kUnknown},
  };
  for (const auto& c : cases) {
    result<privateKey> k = parseKey(c.text, c.pass);
    if (c.msg.empty()) {
      EXPECT_TRUE(k.ok()) << c.name << ": " << k.err().message;
      continue;
    }
    ASSERT_FALSE(k.ok()) << c.name;
    EXPECT_EQ(k.err().message, c.msg) << c.name;
    EXPECT_NE(asUserErr(k.err()), nullptr) << c.name;
    // Nothing typed by the user shows in the error.
    if (!c.pass.empty()) {
      EXPECT_EQ(k.err().message.find(c.pass), std::string::npos) << c.name;
      EXPECT_EQ(k.err().hint.find(c.pass), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace tolm::onboarding
