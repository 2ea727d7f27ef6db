/*
 * Makes key pairs in temporary folders and checks names, modes and contents against other readers
 * of the same files: the ssh-keygen program, `parseKey` and `readPublicKey`. The remaining tests
 * cover a name that is already taken, where the existing files must stay as they are, and a folder
 * that cannot be made.
 */
#include "onboarding/keypair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/text.h"
#include "fixtures/process.h"
#include "fixtures/temp_dir.h"
#include "onboarding/login.h"

namespace tolm::onboarding {
namespace {

namespace fs = std::filesystem;
using tolm::testing::readFile;
using tolm::testing::run;
using tolm::testing::TempDir;

// Gives 0 when the file is missing, so a comparison with an expected mode then fails. The mask
// drops the file type bits.
unsigned mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(NewKeyPair, OpenSSHReadsTheKeyAndItsComment) {
  TempDir dir("tolm-keypair-");
  // Neither `a` nor `.ssh` exists yet, so both have to be created, and both closed to other users.
  const fs::path folder = dir / "a" / ".ssh";
  result<keyPair> k = newKeyPair(folder.string(), "my-server");
  ASSERT_TRUE(k.ok()) << k.err().message;
  EXPECT_EQ(k->path, (folder / "tolmvps_my-server").string());
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(dir / "a"), 0700u);
  EXPECT_EQ(mode(k->path), 0600u);
  EXPECT_EQ(mode(k->path + ".pub"), 0644u);

  const std::string pubText = readFile(k->path + ".pub");
  EXPECT_EQ(pubText, ssh::authorizedForm(k->pub) + " tolmvps:my-server\n");
  EXPECT_EQ(k->pub.type, "ssh-ed25519");

  // ssh-keygen derives the same public key from the private file, with the comment.
  tolm::testing::RunResult derived = run({"/usr/bin/ssh-keygen", "-y", "-f", k->path});
  ASSERT_TRUE(derived.ok()) << derived.err;
  EXPECT_EQ(derived.out, pubText);
  tolm::testing::RunResult listed = run({"/usr/bin/ssh-keygen", "-l", "-f", k->path});
  EXPECT_NE(listed.out.find(ssh::fingerprintSHA256(k->pub) + " tolmvps:my-server (ED25519)"),
            std::string::npos)
      << listed.out << listed.err;

  // libssh takes it as an unencrypted key, and readPublicKey reads the pair back.
  EXPECT_TRUE(parseKey(readFile(k->path), "").ok());
  result<ssh::sshPubKey> back = readPublicKey(k->path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, k->pub);
}

TEST(NewKeyPair, SecondPairForTheAliasGetsASuffix) {
  TempDir dir("tolm-keypair-");
  result<keyPair> first = newKeyPair(dir.path().string(), "web");
  ASSERT_TRUE(first.ok());
  const std::string firstPriv = readFile(first->path);
  result<keyPair> second = newKeyPair(dir.path().string(), "web");
  ASSERT_TRUE(second.ok());

  const std::string name = fs::path(second->path).filename().string();
  // The suffix is six hex digits after the 12 characters of `tolmvps_web_`, 18 in all.
  ASSERT_EQ(name.size(), std::string("tolmvps_web_").size() + 6) << name;
  EXPECT_EQ(name.substr(0, 12), "tolmvps_web_");
  EXPECT_TRUE(isLowerHex(name.substr(12), 6)) << name;
  EXPECT_NE(second->pub, first->pub);
  // The second call must not write over the first private key, which may already be in use.
  EXPECT_EQ(readFile(first->path), firstPriv);

  // A lone public file also makes the name taken.
  tolm::testing::writeFile(dir / "tolmvps_db.pub", "x");
  result<keyPair> third = newKeyPair(dir.path().string(), "db");
  ASSERT_TRUE(third.ok());
  EXPECT_NE(third->path, (dir / "tolmvps_db").string());
}

TEST(NewKeyPair, UnwritableFolderLeavesNothing) {
  TempDir dir("tolm-keypair-");
  // A plain file in the place of a parent folder stops even root, whom mode bits would not.
  tolm::testing::writeFile(dir / "file", "x");
  EXPECT_FALSE(newKeyPair((dir / "file" / "sub").string(), "web").ok());
}

}  // namespace
}  // namespace tolm::onboarding
