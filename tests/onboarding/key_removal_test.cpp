// The authorize and removal scripts as an ordinary user under each shell a
// server may have as /bin/sh (bash as on RHEL, dash, busybox), on a small
// tmpfs home of the test's private namespace, with the ways a removal can go
// wrong: a read-only ~/.ssh, the temporary name taken, a full disk. Whatever
// happens, authorized_keys ends byte for byte as before the add, or as before
// the removal when the removal says the line was left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "fixtures/private_namespace.h"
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

enum class spoil { none, readOnlyFolder, tempIsFolder, staleTemp, fullDisk };

struct removalCase {
  const char* name;
  std::optional<std::string> before;  // authorized_keys before the add; none: no ~/.ssh
  spoil after = spoil::none;          // done between the add and the removal
  bool left = false;                  // the removal must leave the line and say so
};

const removalCase kCases[] = {
    {"plain", "ssh-rsa AAAAB3Other one\n"},
    {"no_final_newline", "ssh-rsa AAAAB3Other one\nssh-ed25519 AAAAOther two"},
    {"crlf_no_final_newline", "ssh-rsa AAAAB3Other one\r\nssh-ed25519 AAAAOther two"},
    {"empty_file", ""},
    {"fresh_home", std::nullopt},
    {"read_only_folder", "ssh-rsa AAAAB3Other one\nssh-ed25519 AAAAOther two",
     spoil::readOnlyFolder, true},
    {"temp_name_is_a_folder", "ssh-rsa AAAAB3Other one\n", spoil::tempIsFolder, true},
    {"stale_unwritable_temp", "ssh-rsa AAAAB3Other one\n", spoil::staleTemp},
    {"full_disk", "ssh-rsa AAAAB3Other one\nssh-ed25519 AAAAOther two", spoil::fullDisk, true},
};

const char* const kShells[] = {"/usr/bin/bash", "/usr/bin/dash", "/usr/bin/busybox"};

using param = std::tuple<const char*, removalCase>;

class KeyRemoval : public ::testing::TestWithParam<param> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tolm::testing::insidePrivateNamespace());
    ASSERT_FALSE(root_.path().empty());
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    uid_ = 20000;
    while (getpwuid(uid_) != nullptr) ++uid_;
    // Named sh, as the server starts it: bash then keeps to its POSIX mode.
    fs::create_directory(root_ / "bin");
    fs::create_symlink(std::get<0>(GetParam()), sh());
    fs::create_directory(home());
    const std::string opts =
        "size=64k,mode=0755,uid=" + std::to_string(uid_) + ",gid=" + std::to_string(uid_);
    ASSERT_EQ(mount("tmpfs", home().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()), 0)
        << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(home().c_str(), MNT_DETACH);
  }

  fs::path sh() const { return root_ / "bin" / "sh"; }
  fs::path home() const { return root_ / "home"; }
  fs::path dir() const { return home() / ".ssh"; }
  fs::path file() const { return dir() / "authorized_keys"; }
  fs::path temp() const { return file().string() + ".tolmvps-tmp"; }

  // Runs `script` as "sh -s" of the ordinary user.
  std::map<std::string, std::string> runAsUser(const std::string& script) {
    const std::string id = std::to_string(uid_);
    RunResult r = tolm::testing::run(
        {"/usr/bin/setpriv", "--reuid", id, "--regid", id, "--clear-groups", sh().string(), "-s"},
        {.input = script, .env = {"HOME=" + home().string()}});
    EXPECT_TRUE(r.ok()) << r.status << " " << r.err;
    return markers(r.out);
  }
  bool own(const fs::path& p) const { return chown(p.c_str(), uid_, uid_) == 0; }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Fills the tmpfs to its last page.
  void fill() const {
    const int fd = ::open((home() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string chunk(4096, 'x');
    int err = 0;
    // The bound only keeps a tmpfs that never fills from hanging the test.
    for (int i = 0; i < 1000 && err == 0; ++i) {
      if (::write(fd, chunk.data(), chunk.size()) < 0) err = errno;
    }
    ::close(fd);
    ASSERT_EQ(err, ENOSPC);
  }

  TempDir root_{"tolm-keyremoval-"};
  uid_t uid_ = 0;
  bool mounted_ = false;
  const std::string part_ = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOnly4Test";
  const std::string line_ = part_ + " tolmvps:box";
};

TEST_P(KeyRemoval, LeavesTheFileAsItWasOrSaysSo) {
  const removalCase& c = std::get<1>(GetParam());
  if (c.before) {
    ASSERT_EQ(mkdir(dir().c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(file(), *c.before, 0640));
    ASSERT_TRUE(own(dir()) && own(file()));
  }

  std::map<std::string, std::string> m = runAsUser(authorizeScript(line_));
  ASSERT_EQ(m["added"], "1");
  const bool needsNewline = c.before && !c.before->empty() && !c.before->ends_with('\n');
  EXPECT_EQ(m.count("added_lf"), needsNewline ? 1u : 0u);
  const std::string added = c.before.value_or("") + (needsNewline ? "\n" : "") + line_ + "\n";
  ASSERT_EQ(readFile(file()), added);
  const remoteAdd made{.added = true,
                       .madeDir = m["made_dir"] == "1",
                       .madeFile = m["made_file"] == "1",
                       .addedNewline = m["added_lf"] == "1"};

  switch (c.after) {
    case spoil::none:
      break;
    case spoil::readOnlyFolder:
      ASSERT_EQ(chmod(dir().c_str(), 0500), 0);
      break;
    case spoil::tempIsFolder:
      ASSERT_EQ(mkdir(temp().c_str(), 0700), 0);
      break;
    case spoil::staleTemp:
      ASSERT_TRUE(writeFile(temp(), "stale", 0));
      break;
    case spoil::fullDisk:
      fill();
      break;
  }

  m = runAsUser(removeKeyScript(part_, made));
  EXPECT_EQ(m["end"], "1");
  if (c.left) {
    EXPECT_EQ(m["left"], "1");
    EXPECT_EQ(m.count("clean"), 0u);
    EXPECT_EQ(readFile(file()), added);
  } else {
    EXPECT_EQ(m["clean"], "1");
    EXPECT_EQ(m.count("left"), 0u);
    if (c.before) {
      EXPECT_EQ(readFile(file()), *c.before);
    } else {
      EXPECT_FALSE(fs::exists(dir()));
    }
  }
  if (c.before) {
    EXPECT_EQ(mode(file()), 0640u);
  }
  if (c.after != spoil::tempIsFolder) {
    EXPECT_FALSE(fs::exists(temp()));
  }
}

INSTANTIATE_TEST_SUITE_P(ShellsAndCases, KeyRemoval,
                         ::testing::Combine(::testing::ValuesIn(kShells),
                                            ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<param>& i) {
                           return fs::path(std::get<0>(i.param)).filename().string() + "_" +
                                  std::get<1>(i.param).name;
                         });

}  // namespace
}  // namespace tolm::onboarding
