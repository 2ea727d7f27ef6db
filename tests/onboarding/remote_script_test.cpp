// The authorize and removal scripts, run by the real sh against a throw-away
// home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixtures/process.h"
#include "fixtures/temp_dir.h"
#include "onboarding/remote.h"

namespace tolm::onboarding {
namespace {

namespace fs = std::filesystem;
using tolm::testing::readFile;
using tolm::testing::RunResult;
using tolm::testing::TempDir;
using tolm::testing::writeFile;

TEST(Markers, ReadsTVLines) {
  struct {
    const char* out;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"TV_USER=root\nTV_UID=0\nTV_END=1\n", {{"user", "root"}, {"uid", "0"}, {"end", "1"}}},
      {"  TV_ADDED=1  \r\nnoise\nTV_ERR=\n", {{"added", "1"}, {"err", ""}}},
      {"TV_X=a=b\nTV_X=c\n", {{"x", "c"}}},               // split at the first =, later wins
      {"XTV_A=1\nTV_made_Dir=1\n", {{"made_dir", "1"}}},  // must begin with TV_
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(markers(c.out), c.want) << c.out;
}

TEST(ShQuote, SurvivesTheShell) {
  for (std::string s : {"plain", "it's", "'", "a b $HOME `x` \"q\" \\", ""}) {
    RunResult r = tolm::testing::run({"/bin/sh", "-c", "printf %s " + shQuote(s)});
    EXPECT_EQ(r.out, s);
  }
}

class KeyScripts : public ::testing::Test {
 protected:
  RunResult sh(const std::string& script) {
    return tolm::testing::run({"/bin/sh", "-s"},
                              {.input = script, .env = {"HOME=" + home_.path().string()}});
  }
  fs::path dir() const { return home_ / ".ssh"; }
  fs::path file() const { return dir() / "authorized_keys"; }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  TempDir home_{"tolm-keyscript-"};
  // A comment with a quote and shell characters, as an alias could never have
  // but a line must survive.
  const std::string part_ = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOnly4Test";
  const std::string line_ = part_ + " tolmvps:it's $(x)";
};

TEST_F(KeyScripts, AuthorizeCreatesFolderAndFileThenRemovalTakesAllBack) {
  RunResult r = sh(authorizeScript(line_));
  std::map<std::string, std::string> m = markers(r.out);
  EXPECT_EQ(m["made_dir"], "1");
  EXPECT_EQ(m["made_file"], "1");
  EXPECT_EQ(m["added"], "1");
  EXPECT_EQ(m["end"], "1");
  EXPECT_EQ(readFile(file()), line_ + "\n");
  EXPECT_EQ(mode(dir()), 0700u);
  EXPECT_EQ(mode(file()), 0600u);

  r = sh(removeKeyScript(part_, {.added = true, .madeDir = true, .madeFile = true}));
  EXPECT_EQ(markers(r.out)["clean"], "1");
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(KeyScripts, AuthorizeAppendsAfterAMissingNewlineAndRemovalTakesBothBack) {
  fs::create_directory(dir());
  const std::string before = "ssh-rsa AAAAB3Other one\nssh-ed25519 AAAAOther two";
  ASSERT_TRUE(writeFile(file(), before, 0640));

  RunResult r = sh(authorizeScript(line_));
  std::map<std::string, std::string> m = markers(r.out);
  EXPECT_EQ(m.count("made_dir") + m.count("made_file"), 0u);
  EXPECT_EQ(m["added"], "1");
  EXPECT_EQ(m["added_lf"], "1");
  EXPECT_EQ(readFile(file()), before + "\n" + line_ + "\n");

  r = sh(removeKeyScript(part_, {.added = true, .addedNewline = true}));
  EXPECT_EQ(markers(r.out)["clean"], "1");
  EXPECT_EQ(readFile(file()), before);
  EXPECT_EQ(mode(file()), 0640u);
  EXPECT_FALSE(fs::exists(file().string() + ".tolmvps-tmp"));
}

// Lines written after the add stay as they are, the line feed the add put
// before its line among them where another line follows.
TEST_F(KeyScripts, RemovalKeepsLinesAddedLater) {
  struct {
    const char* before;  // authorized_keys before the add
    const char* later;   // appended after the add
    const char* want;
  } cases[] = {
      {"ssh-rsa AAAAB3Other one", "ssh-rsa AAAAB3Later",
       "ssh-rsa AAAAB3Other one\nssh-rsa AAAAB3Later"},
      {"ssh-rsa AAAAB3Other one", "ssh-rsa AAAAB3Later\n",
       "ssh-rsa AAAAB3Other one\nssh-rsa AAAAB3Later\n"},
      {"ssh-rsa AAAAB3Other one\n", "ssh-rsa AAAAB3Later",
       "ssh-rsa AAAAB3Other one\nssh-rsa AAAAB3Later"},
  };
  fs::create_directory(dir());
  for (const auto& c : cases) {
    ASSERT_TRUE(writeFile(file(), c.before));
    std::map<std::string, std::string> m = markers(sh(authorizeScript(line_)).out);
    ASSERT_EQ(m["added"], "1");
    ASSERT_TRUE(tolm::testing::appendFile(file(), c.later));
    m = markers(
        sh(removeKeyScript(part_, {.added = true, .addedNewline = m["added_lf"] == "1"})).out);
    EXPECT_EQ(m["clean"], "1") << c.before;
    EXPECT_EQ(readFile(file()), c.want) << c.before;
  }
}

TEST_F(KeyScripts, KeyAlreadyThereUnderAnotherCommentIsLeftAlone) {
  fs::create_directory(dir());
  const std::string before = "from=\"10.0.0.1\" " + part_ + " laptop\n";
  ASSERT_TRUE(writeFile(file(), before));
  std::map<std::string, std::string> m = markers(sh(authorizeScript(line_)).out);
  EXPECT_EQ(m["had"], "1");
  EXPECT_EQ(m["end"], "1");
  EXPECT_EQ(m.count("added"), 0u);
  EXPECT_EQ(readFile(file()), before);
}

TEST_F(KeyScripts, RemovalKeepsWhatItDidNotCreate) {
  fs::create_directory(dir());
  ASSERT_TRUE(writeFile(file(), line_ + "\n"));
  ASSERT_TRUE(writeFile(dir() / "id_other", "x"));
  // Made flags set, but the folder holds another file: it stays, silently.
  RunResult r = sh(removeKeyScript(part_, {.added = true, .madeDir = true, .madeFile = true}));
  EXPECT_EQ(markers(r.out)["clean"], "1");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(fs::exists(dir() / "id_other"));

  // Without the made flags an emptied file stays.
  ASSERT_TRUE(writeFile(file(), line_ + "\n"));
  r = sh(removeKeyScript(part_, {.added = true}));
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(readFile(file()), "");
}

}  // namespace
}  // namespace tolm::onboarding
