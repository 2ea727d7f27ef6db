/*
 * Seals texts with protectSecret and opens them with unprotectSecret, using a key kept in a file
 * of the data folder. Each test has an isolated home, so its first sealing makes a new key, and
 * later calls have to find that same one. Refusals come in two kinds: text that is empty or no
 * valid base64 is reported as corrupt, while bytes that decode but fail to open under the present
 * key get the other message. The last test lets threads and processes race for the first key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "platform/platform.h"
#include "testenv.h"

namespace tolm::platform {
namespace {

const std::string kCorrupt = "保存的密码已损坏";
const std::string kCannotOpen = "保存的密码无法解密（换过电脑或系统用户）";

class secretsTest : public ::testing::Test {
 protected:
  testenv::isolatedHome home;
};

TEST_F(secretsTest, roundTrips) {
  struct tc {
    const char* name;
    std::string plain;
  };
  // The binary case passes its length of 4 because a zero byte inside would otherwise end the
  // string after the a.
  const std::vector<tc> cases = {
      {"empty", ""},
      {"ascii", "hunter2"},
      {"chinese", "登录密码：中文🙂"},
      {"binary", std::string("a\0b\xff", 4)},
      {"long", std::string(200000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto blob = protectSecret(c.plain);
    ASSERT_TRUE(blob.ok()) << blob.err().message;
    EXPECT_FALSE(blob->empty());
    EXPECT_TRUE(base64Decode(*blob).has_value());
    auto back = unprotectSecret(*blob);
    ASSERT_TRUE(back.ok()) << back.err().message;
    EXPECT_EQ(*back, c.plain);
  }
}

TEST_F(secretsTest, sameTextGivesDifferentBlobs) {
  auto a = protectSecret("same");
  auto b = protectSecret("same");
  ASSERT_TRUE(a.ok() && b.ok());
  // Each sealing takes a new nonce; equal blobs would show that two stored passwords are the same.
  EXPECT_NE(*a, *b);
}

TEST_F(secretsTest, keyFileIsPrivate) {
  ASSERT_TRUE(protectSecret("x").ok());
  struct stat st {};
  ASSERT_EQ(::stat((dataDir() / "secret.key").c_str(), &st), 0);
  // The owner may read and write, and nobody else has any access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(secretsTest, anyChangedByteIsRefused) {
  auto blob = protectSecret("the plain text");
  ASSERT_TRUE(blob.ok());
  // With 14 bytes of text the blob has 1 + 12 + 14 + 16 = 43 bytes. The offsets below then hit the
  // version at 0, both ends of the nonce at 1 and 12, the cipher text at 13 and 20, and both ends
  // of the tag at 27 and 42.
  std::string raw = *base64Decode(*blob);
  // version byte, nonce, cipher text, tag
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{13},
                         std::size_t{20}, raw.size() - 16, raw.size() - 1}) {
    SCOPED_TRACE(at);
    std::string bad = raw;
    // Flipping one bit makes sure that the byte really differs, whatever its value was.
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    auto r = unprotectSecret(base64Encode(bad));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().message, kCannotOpen);
  }
}

TEST_F(secretsTest, shortOrTruncatedBlobsAreRefused) {
  // An empty text gives the shortest valid blob, so cutting off even one byte must be caught by
  // the length or the tag.
  auto blob = protectSecret("");
  ASSERT_TRUE(blob.ok());
  std::string raw = *base64Decode(*blob);
  for (std::size_t len : {std::size_t{1}, std::size_t{13}, raw.size() - 1}) {
    SCOPED_TRACE(len);
    auto r = unprotectSecret(base64Encode(raw.substr(0, len)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().message, kCannotOpen);
  }
  // Bytes added at the end are refused as well, not ignored.
  std::string longer = raw + "x";
  auto r = unprotectSecret(base64Encode(longer));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().message, kCannotOpen);
}

TEST_F(secretsTest, anotherKeyCannotOpen) {
  auto blob = protectSecret("made here");
  ASSERT_TRUE(blob.ok());
  fs::path other = home.dir.path() / "other-appdata";
  fs::create_directories(other);
  // This process has already used the first folder's key, so the next call must go by the new
  // folder and not by a key it remembers.
  home.env.set("LOCALAPPDATA", other.string());

  auto r = unprotectSecret(*blob);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().message, kCannotOpen);
  EXPECT_FALSE(fs::exists(other / "TolmVPS" / "secret.key")) << "opening must not make a key";

  // Now the new folder has a key too, and the old blob must fail because that key is the wrong
  // one, not because there is none.
  ASSERT_TRUE(protectSecret("new key here").ok());
  ASSERT_TRUE(fs::exists(other / "TolmVPS" / "secret.key"));
  r = unprotectSecret(*blob);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().message, kCannotOpen);
}

TEST_F(secretsTest, damagedTextIsCorrupt) {
  // YQ would decode if it had its padding, YQ==, and the last text has a control character after
  // four valid ones.
  for (const char* text : {"", "!!!!", "abc", "YQ", "====", "YWJj\x01"}) {
    SCOPED_TRACE(text);
    auto r = unprotectSecret(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().message, kCorrupt);
  }
}

// Threads of one process and separate processes all race to make the key.
TEST_F(secretsTest, firstUsesAtOnceAgreeOnOneKey) {
  constexpr int kEach = 6;
  // Sized before the threads start: each writes only its own element, so they need no lock.
  std::vector<std::string> blobs(kEach);
  std::vector<child> helpers;
  for (int i = 0; i < kEach; ++i) {
    auto cmd = hiddenCmd(stopSignal(), TOLM_CHILD_HELPER, {"protect", "proc" + std::to_string(i)});
    cmd.out = outputTo::captured();
    auto c = start(std::move(cmd));
    ASSERT_TRUE(c.ok()) << c.err().message;
    helpers.push_back(std::move(c).value());
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kEach; ++i) {
    threads.emplace_back([&, i] {
      auto b = protectSecret("thread" + std::to_string(i));
      // A failed sealing leaves the element empty, and the main thread's check below then reports
      // it, as an empty text cannot be opened.
      if (b.ok()) blobs[i] = *b;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kEach; ++i) {
    // Waiting for the helper to end comes first, so that its output is complete when it is read.
    EXPECT_EQ(helpers[i].wait(), 0);
    for (auto [blob, want] : {std::pair{helpers[i].output(), "proc" + std::to_string(i)},
                              std::pair{blobs[i], "thread" + std::to_string(i)}}) {
      auto r = unprotectSecret(blob);
      ASSERT_TRUE(r.ok()) << want << ": " << r.err().message;
      EXPECT_EQ(*r, want);
    }
  }
  int files = 0;
  for (auto& e : fs::directory_iterator(dataDir())) {
    (void)e;
    ++files;
  }
  // Whoever loses the race must clean up after itself, so that secret.key is the only entry left.
  EXPECT_EQ(files, 1) << "temporary key files left behind";
}

}  // namespace
}  // namespace tolm::platform
