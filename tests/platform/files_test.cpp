/*
 * Checks the writing and reading of files: private files that are created but never overwritten,
 * atomic replacement, the removal of leftover temporary files, and JSON on top of these. Each test
 * works in its own temporary folder and looks at content, mode bits and the names left there. Two
 * tests fork, to get writers killed in the middle of their work and a pid that is no longer in
 * use.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "testenv.h"

namespace tolm::platform {
namespace {

// A file that cannot be examined gives 0, which no test expects, so it fails the comparison. The
// mask keeps the setuid, setgid and sticky bits, so a stray one is noticed.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sorted because a folder is listed in no fixed order. Names with a leading dot are included, so
// hidden temporary files show up.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The umask belongs to the whole process; the destructor puts it back even when a failed ASSERT
// leaves the test early.
class umaskGuard {
 public:
  explicit umaskGuard(mode_t m) : old_(::umask(m)) {}
  ~umaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

class filesTest : public ::testing::Test {
 protected:
  testenv::tempDir dir;
};

TEST_F(filesTest, privateFileIsOwnerOnlyWhateverTheUmask) {
  // A mask of 0 is the strict case, as nothing is then removed from the mode the file is created
  // with. The mask is printed in decimal, so 022 gives the name key-18.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    umaskGuard g(mask);
    fs::path p = dir.path() / ("key-" + std::to_string(mask));
    ASSERT_TRUE(writePrivateFile(p, "secret bytes").ok());
    EXPECT_EQ(modeOf(p), 0600u);
    EXPECT_EQ(testenv::slurp(p), "secret bytes");
  }
}

TEST_F(filesTest, privateFileRefusesAnExistingPath) {
  fs::path p = dir.path() / "id_ed25519";
  ASSERT_TRUE(writePrivateFile(p, "first").ok());
  auto again = writePrivateFile(p, "second");
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.err().message.find(p.string()), std::string::npos) << again.err().message;
  EXPECT_EQ(testenv::slurp(p), "first");

  fs::path missingDir = dir.path() / "no" / "such";
  auto r = writePrivateFile(missingDir, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.err().has(kNotFound));
}

TEST_F(filesTest, atomicWriteReplacesAndLeavesNoTemporaryFile) {
  // With no mask in force, the mode asked for must be the mode found.
  umaskGuard g(0);
  fs::path p = dir.path() / "desktop.json";
  struct tc {
    std::string bytes;
    unsigned mode;
  };
  for (const auto& c :
       std::vector<tc>{{"one", 0644}, {"", 0600}, {std::string(1 << 20, 'z'), 0640}}) {
    SCOPED_TRACE(c.mode);
    // Each round replaces the file of the one before, so the mode goes from 0644 to 0600 to 0640
    // and must not be carried over from the old file.
    ASSERT_TRUE(writeFileAtomic(p, c.bytes, c.mode).ok());
    EXPECT_EQ(testenv::slurp(p), c.bytes);
    EXPECT_EQ(modeOf(p), c.mode);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"desktop.json"});
  }
}

TEST_F(filesTest, failedAtomicWriteKeepsTheFolderClean) {
  fs::path target = dir.path() / "is-a-folder";
  // A file cannot take the place of a folder, so the write must fail, and it must leave no
  // temporary file beside the target.
  fs::create_directories(target / "inside");
  auto r = writeFileAtomic(target, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().message.find(target.string()), std::string::npos) << r.err().message;
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"is-a-folder"});

  auto missing = writeFileAtomic(dir.path() / "nope" / "f", "x");
  ASSERT_FALSE(missing.ok());
}

// Writers killed at any moment of their write leave no temporary file that
// outlives the next write, and the target is always one whole version.
TEST_F(filesTest, killedWritersLeaveNoTemporaryFiles) {
  const fs::path p = dir.path() / "split.json";
  const std::string big(8 << 20, 'a');
  ASSERT_TRUE(writeFileAtomic(p, "old").ok());
  for (int i = 0; i < 12; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop never ends, so the forked copy cannot go on into the rest of the test.
      for (;;) (void)writeFileAtomic(p, big);
    }
    // The delay grows from 3 ms to 3 + 7 * 11 = 80 ms, so the kills land at different points of
    // the 8 MiB writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * i));
    ::kill(child, SIGKILL);
    // The writer is reaped before the next round; as a zombie its pid would still be in use, and
    // its leftovers could pass for those of a live writer.
    int st = 0;
    ::waitpid(child, &st, 0);
  }
  ASSERT_TRUE(writeFileAtomic(p, "new").ok());
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"split.json"});
  EXPECT_EQ(testenv::slurp(p), "new");
}

// What a write removes of the temporaries it finds beside its target.
TEST_F(filesTest, aWriteRemovesOnlyLeftoversOfWritersThatAreGone) {
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  // _exit skips the exit handlers and the flushing of buffers copied from the parent. After the
  // waitpid the pid belongs to no process.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // Two hours back, which must count as abandoned for a name that carries no pid.
  const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
  struct tc {
    std::string name;
    bool old;
    bool kept;
  };
  // A pid in the name decides by itself: a fresh file goes if its writer is dead and stays if it
  // lives. Without a pid only the age can tell. Leftovers of another target stay even when their
  // writer is dead.
  const std::vector<tc> cases = {
      {".desktop.json.tmp-" + std::to_string(gone) + "-a1b2c3", false, false},
      {".desktop.json.tmp-1-a1b2c3", false, true},  // pid 1 lives: a write in progress
      {".desktop.json.tmp-c0ffee", true, false},    // older form, long abandoned
      {".desktop.json.tmp-beef00", false, true},    // older form, maybe still being written
      {".split.json.tmp-" + std::to_string(gone) + "-a1b2c3", false, true},  // another file's
  };
  for (const tc& c : cases) {
    std::ofstream(dir.path() / c.name) << "partial";
    // Set after the stream is closed, as writing would renew the time.
    if (c.old) fs::last_write_time(dir.path() / c.name, hourAgo);
  }
  ASSERT_TRUE(writeFileAtomic(dir.path() / "desktop.json", "{}").ok());
  for (const tc& c : cases) {
    EXPECT_EQ(fs::exists(dir.path() / c.name), c.kept) << c.name;
  }
}

TEST_F(filesTest, readersReturnBytesOrNameThePath) {
  fs::path p = dir.path() / "prefs";
  // The length is given because the text holds a zero byte; without it the string would end after
  // the 'a'.
  std::string bytes("a\0b\n", 4);
  ASSERT_TRUE(writeFileAtomic(p, bytes).ok());
  fs::path missing = dir.path() / "missing";
  using reader = result<std::string> (*)(const fs::path&);
  for (reader read : {reader(&readFile), reader(&readShared)}) {
    auto got = read(p);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, bytes);
    auto none = read(missing);
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.err().has(kNotFound));
    EXPECT_NE(none.err().message.find(missing.string()), std::string::npos);
  }
}

TEST_F(filesTest, jsonFilesRoundTripInOrder) {
  fs::path p = dir.path() / "split.json";
  // zeta is added before alpha, so sorting by key would change both the file text and the dump.
  json v = json::object();
  v["zeta"] = 1;
  v["alpha"] = "中文";
  ASSERT_TRUE(saveJsonFile(p, v, 0600).ok());
  EXPECT_EQ(testenv::slurp(p), "{\n  \"zeta\": 1,\n  \"alpha\": \"中文\"\n}\n");
  EXPECT_EQ(modeOf(p), 0600u);
  auto back = loadJsonFile(p);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->dump(), v.dump());

  // The three bytes are a UTF-8 byte order mark, which the loader has to skip before it parses.
  ASSERT_TRUE(writeFileAtomic(p, "\xEF\xBB\xBF{\"a\":2}").ok());
  auto bom = loadJsonFile(p);
  ASSERT_TRUE(bom.ok());
  EXPECT_EQ((*bom)["a"], 2);

  ASSERT_TRUE(writeFileAtomic(p, "{broken").ok());
  auto bad = loadJsonFile(p);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.err().message.find(p.string()), std::string::npos);
  // A missing file keeps its own error kind, so a caller can tell it from one with broken content.
  EXPECT_TRUE(loadJsonFile(dir.path() / "none.json").err().has(kNotFound));
}

}  // namespace
}  // namespace tolm::platform
