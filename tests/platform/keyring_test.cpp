// Stored secrets with a real Secret Service: gnome-keyring-daemon, unlocked
// with a test password, on a private bus of dbus-run-session, its keyrings in
// a throw-away home. The sealing and opening run in separate processes, as
// the program and its next start would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.h"
#include "fixtures/process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;

const std::string kCannotOpen = "保存的密码无法解密（换过电脑或系统用户）";

// A session bus with an unlocked keyring on it.
class keyringSession {
 public:
  explicit keyringSession(const fs::path& home) {
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const fs::path addressFile = home / "bus-address";
    writeFile(home / "password", "test password");
    daemon_ = Child({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
                     "echo \"$DBUS_SESSION_BUS_ADDRESS\" >\"$0.tmp\" && mv \"$0.tmp\" \"$0\" && "
                     "exec /usr/bin/gnome-keyring-daemon --foreground --unlock "
                     "--components=secrets <\"$1\"",
                     addressFile.string(), (home / "password").string()},
                    ChildOptions{.log = home / "keyring.log",
                                 .env = {"HOME=" + home.string(),
                                         "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                         "XDG_DATA_HOME=" + (home / "share").string()}});
    eventually([&] { return fs::exists(addressFile) || !daemon_.running(); });
    address_ = readFile(addressFile);
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    // The keyring is up once it owns its name.
    up_ = !address_.empty() && eventually([&] {
      auto r = run({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                    "--object-path", "/org/freedesktop/DBus", "--method",
                    "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"},
                   {.env = {"DBUS_SESSION_BUS_ADDRESS=" + address_}});
      return r.out.find("true") != std::string::npos || !daemon_.running();
    }) && daemon_.running();
  }

  bool up() const { return up_; }
  std::string log() const { return daemon_.log(); }
  const std::string& address() const { return address_; }

 private:
  Child daemon_;
  std::string address_;
  bool up_ = false;
};

class keyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<keyringSession>(dir_.path());
    ASSERT_TRUE(session_->up()) << session_->log();
    fs::create_directories(appData_);
  }

  // The helper's run as the program: in the test's home, on the keyring's
  // bus, or with no bus when `bus` is false.
  RunResult helper(const std::string& what, const std::string& arg, bool bus = true,
                   const fs::path& appData = {}) {
    return run({TOLM_CHILD_HELPER, what, arg},
               {.env = {"HOME=" + dir_.path().string(),
                        "LOCALAPPDATA=" + (appData.empty() ? appData_ : appData).string(),
                        "DBUS_SESSION_BUS_ADDRESS=" + (bus ? session_->address() : "disabled:")}});
  }

  std::string protect(const std::string& plain, bool bus = true) {
    auto r = helper("protect", plain, bus);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  static unsigned char version(const std::string& blob) {
    auto raw = base64Decode(blob);
    return raw && !raw->empty() ? static_cast<unsigned char>((*raw)[0]) : 0;
  }

  fs::path keyFile() const { return appData_ / "TolmVPS" / "secret.key"; }

  TempDir dir_{"tolm-keyring-"};
  fs::path appData_ = dir_.path() / "appdata";
  std::unique_ptr<keyringSession> session_;
};

TEST_F(keyringTest, secretsAreSealedUnderTheKeyringsKey) {
  const std::string blob = protect("登录密码：hunter2");
  EXPECT_EQ(version(blob), 2);
  // The key is in the keyring, not in a file beside the data.
  EXPECT_FALSE(fs::exists(keyFile()));
  auto back = helper("unprotect", blob);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, "登录密码：hunter2");

  // A later start uses the same key; the blobs differ by their nonce only.
  const std::string again = protect("登录密码：hunter2");
  EXPECT_NE(again, blob);
  EXPECT_EQ(helper("unprotect", again).out, "登录密码：hunter2");
}

TEST_F(keyringTest, blobsOfTheKeyFileKeepOpening) {
  // Sealed before a keyring ran: the key file.
  const std::string old = protect("old secret", false);
  ASSERT_EQ(version(old), 1);
  ASSERT_TRUE(fs::exists(keyFile()));

  auto back = helper("unprotect", old);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, "old secret");
  // New secrets go to the keyring's key now.
  EXPECT_EQ(version(protect("new secret")), 2);
}

TEST_F(keyringTest, withoutTheKeyringItsBlobsDoNotOpen) {
  const std::string blob = protect("kept in the keyring");
  ASSERT_EQ(version(blob), 2);
  auto r = helper("unprotect", blob, false);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, kCannotOpen);
  // Opening makes no key of any kind.
  EXPECT_FALSE(fs::exists(keyFile()));
}

// Each data folder has a key of its own, as with the key file.
TEST_F(keyringTest, anotherDataFolderHasAnotherKey) {
  const std::string blob = protect("this folder's");
  const fs::path other = dir_.path() / "other-appdata";
  fs::create_directories(other);
  auto r = helper("unprotect", blob, true, other);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, kCannotOpen);
}

// Processes that seal their first secrets at once agree on one key.
TEST_F(keyringTest, firstUsesAtOnceAgreeOnOneKey) {
  constexpr int kEach = 6;
  std::vector<Child> helpers;
  std::vector<fs::path> outs;
  for (int i = 0; i < kEach; ++i) {
    outs.push_back(dir_.path() / ("blob" + std::to_string(i)));
    helpers.emplace_back(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" protect \"$1\" >\"$2\"",
                                 TOLM_CHILD_HELPER, "proc" + std::to_string(i), outs.back().string()},
        ChildOptions{.env = {"HOME=" + dir_.path().string(), "LOCALAPPDATA=" + appData_.string(),
                             "DBUS_SESSION_BUS_ADDRESS=" + session_->address()}});
  }
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(helpers[i].waitExit(60s), 0);
    const std::string blob = readFile(outs[i]);
    EXPECT_EQ(version(blob), 2);
    auto r = helper("unprotect", blob);
    ASSERT_EQ(r.status, 0) << i << ": " << r.err;
    EXPECT_EQ(r.out, "proc" + std::to_string(i));
  }
}

}  // namespace
}  // namespace tolm::testing
