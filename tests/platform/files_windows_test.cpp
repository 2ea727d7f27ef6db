/*
 * Checks the Windows file operations on real files in a temporary folder: private and atomic
 * writes, plain and shared reads, and JSON load and save. The tests write through the platform
 * functions and then look at the result from outside, by raw bytes, by the sorted folder listing
 * or by the access list in SDDL. Two of them start the child helper as a second process, one to
 * kill it around its writes and one to have the id of a live process.
 */
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testenv_windows.h"

namespace tolm::platform {
namespace {

// Lists one level of the folder, leftover temporaries included, as UTF-8 names. Directory order is
// unspecified, so the sort is what lets callers compare the whole list with ==.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(utf8(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

std::wstring userSid() {
  HANDLE t = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &t);
  sys::handle token(t);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  // The call above passes no buffer and only learns the byte count; the next one fills the buffer.
  // The SID pointer in TOKEN_USER points into this same memory, so buf has to outlive the string
  // conversion.
  auto buf = std::make_unique<unsigned char[]>(size);
  ::GetTokenInformation(token.get(), TokenUser, buf.get(), size, &size);
  wchar_t* sid = nullptr;
  ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid, &sid);
  // The system allocated this text, so it is copied before LocalFree releases it.
  std::wstring s(sid);
  ::LocalFree(sid);
  return s;
}

// The owner and access list of a file, in SDDL.
std::wstring securityOf(const fs::path& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    // A question mark is not valid SDDL, so a failed query shows up as a mismatch in the caller's
    // comparison.
    return L"?";
  }
  wchar_t* text = nullptr;
  ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
      sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
      nullptr);
  std::wstring s = text ? text : L"?";
  ::LocalFree(text);
  ::LocalFree(sd);
  return s;
}

class filesTest : public ::testing::Test {
 protected:
  testenv::tempDir dir;
};

TEST_F(filesTest, privateFileBelongsToTheUserAlone) {
  if (testenv::underWine()) GTEST_SKIP() << "Wine gives every file its own default access list";
  fs::path p = dir.path() / L"密钥 id_ed25519";
  ASSERT_TRUE(writePrivateFile(p, "secret bytes").ok());
  const std::wstring sid = userSid();
  // O: names the owner and D:P starts an access list protected from inheritance. Its single entry
  // allows (A) full file access (FA) to the same SID, so one more entry, inherited or not, would
  // break the match.
  EXPECT_EQ(sys::narrow(securityOf(p)), sys::narrow(L"O:" + sid + L"D:P(A;;FA;;;" + sid + L")"));
  EXPECT_EQ(testenv::slurp(p), "secret bytes");
}

TEST_F(filesTest, privateFileRefusesAnExistingPath) {
  fs::path p = dir.path() / "id_ed25519";
  ASSERT_TRUE(writePrivateFile(p, "first").ok());
  // The path is already taken, so this must fail, name the path, and leave the first content as it
  // was.
  auto again = writePrivateFile(p, "second");
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.err().message.find(utf8(p)), std::string::npos) << again.err().message;
  EXPECT_EQ(testenv::slurp(p), "first");

  // The parent folder "no" does not exist either, which must be reported as not found and not as
  // some general failure.
  auto r = writePrivateFile(dir.path() / "no" / "such", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.err().has(kNotFound));
}

TEST_F(filesTest, atomicWriteReplacesAndLeavesNoTemporaryFile) {
  fs::path p = dir.path() / "desktop.json";
  // The sizes are 3, 0 and 1,048,576 bytes. The first round creates the target and the later two
  // replace it, so shrinking to an empty file is covered too.
  for (const std::string& bytes : {std::string("one"), std::string(), std::string(1 << 20, 'z')}) {
    SCOPED_TRACE(bytes.size());
    ASSERT_TRUE(writeFileAtomic(p, bytes).ok());
    EXPECT_EQ(testenv::slurp(p), bytes);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"desktop.json"});
  }
}

TEST_F(filesTest, failedAtomicWriteKeepsTheFolderClean) {
  fs::path target = dir.path() / "is-a-folder";
  // A folder with something in it cannot be replaced by a file, so the write has to fail although
  // its parent folder is writable. The listing below then shows whether a temporary was left
  // there.
  fs::create_directories(target / "inside");
  auto r = writeFileAtomic(target, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().message.find(utf8(target)), std::string::npos) << r.err().message;
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"is-a-folder"});
  EXPECT_FALSE(writeFileAtomic(dir.path() / "nope" / "f", "x").ok());
}

// Writers killed at any moment of their write leave no temporary file that
// outlives the next write, and the target is always one whole version.
TEST_F(filesTest, killedWritersLeaveNoTemporaryFiles) {
  const fs::path p = dir.path() / "split.json";
  ASSERT_TRUE(writeFileAtomic(p, "old").ok());
  // The pauses before the kill are 3, 10, 17, 24, 31 and 38 ms. The starting content "old" is 3
  // bytes, so a size above 3 means the helper's content has taken its place.
  for (int i = 0; i < 6; ++i) {
    auto c = start(hiddenCmd(stopSignal(), TOLM_CHILD_HELPER, {"rewrite", utf8(p)}));
    ASSERT_TRUE(c.ok()) << c.err().message;
    // Killed once it has written, at a different moment each round.
    ASSERT_TRUE(testenv::eventually([&] { return fs::file_size(p) > 3; }));
    ::Sleep(static_cast<DWORD>(3 + 7 * i));
    c->kill();
    // Waiting for the exit makes sure the helper can no longer touch the file when it is read
    // below.
    c->wait();
    const std::string now = testenv::slurp(p);
    // A whole version is exactly 4,194,304 times 'a'; a shorter or mixed file would mean that a
    // partial write reached the target.
    EXPECT_TRUE(now == std::string(4 << 20, 'a')) << now.size();
  }
  // Killed helpers may have left temporaries behind. This write, with no helper running, has to
  // clear them, so the folder is listed only afterwards.
  ASSERT_TRUE(writeFileAtomic(p, "new").ok());
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"split.json"});
  EXPECT_EQ(testenv::slurp(p), "new");
}

// What a write removes of the temporaries it finds beside its target.
TEST_F(filesTest, aWriteRemovesOnlyLeftoversOfWritersThatAreGone) {
  auto live = start(hiddenCmd(stopSignal(), TOLM_CHILD_HELPER, {"sleep"}));
  ASSERT_TRUE(live.ok()) << live.err().message;
  const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // A leftover to plant before the write: old backdates it by two hours, kept tells whether it
  // must still exist afterwards.
  struct tc {
    std::string name;
    bool old;
    bool kept;
  };
  // Process ids are multiples of 4: an odd one is never a live process.
  const std::vector<tc> cases = {
      {".desktop.json.tmp-4097-a1b2c3", false, false},
      {".desktop.json.tmp-" + std::to_string(live->pid()) + "-a1b2c3", false, true},
      {".desktop.json.tmp-c0ffee", true, false},  // older form, long abandoned
      {".desktop.json.tmp-beef00", false, true},  // older form, maybe still being written
      {".split.json.tmp-4097-a1b2c3", false, true},  // another file's
  };
  for (const tc& c : cases) {
    testenv::put(dir.path() / c.name, "partial");
    if (c.old) fs::last_write_time(dir.path() / c.name, hourAgo);
  }
  ASSERT_TRUE(writeFileAtomic(dir.path() / "desktop.json", "{}").ok());
  for (const tc& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), c.kept) << c.name;
  live->kill();
}

TEST_F(filesTest, readersReturnBytesOrNameThePath) {
  fs::path p = dir.path() / L"偏好 Preferences";
  // The explicit length 4 keeps the zero byte, where a plain literal would end after "a". Together
  // with the newline it shows that bytes come back untranslated.
  const std::string bytes("a\0b\n", 4);
  testenv::put(p, bytes);
  EXPECT_EQ(readFile(p).valueOr(""), bytes);
  EXPECT_EQ(readShared(p).valueOr(""), bytes);

  fs::path missing = dir.path() / "missing";
  for (auto r : {readFile(missing), readShared(missing)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.err().has(kNotFound));
    EXPECT_NE(r.err().message.find(utf8(missing)), std::string::npos) << r.err().message;
  }
}

// Chrome holds its files open for writing: only readShared gets through.
TEST_F(filesTest, readSharedReadsAFileOpenForWriting) {
  fs::path p = dir.path() / "Local State";
  testenv::put(p, "{\"profile\":{}}");
  // This handle has write access and shares both reading and writing, so the outcome depends on
  // the reader: Windows refuses an open that does not itself share writing while such a handle
  // exists.
  sys::handle writer(::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer);
  EXPECT_FALSE(readFile(p).ok());
  EXPECT_EQ(readShared(p).valueOr(""), "{\"profile\":{}}");
}

TEST_F(filesTest, jsonFilesRoundTrip) {
  fs::path p = dir.path() / "desktop.json";
  json v = {{"mode", "standalone"}, {"名字", "东京"}};
  ASSERT_TRUE(saveJsonFile(p, v).ok());
  // On failure valueOr gives a null JSON value, which differs from v, so a failed load cannot pass
  // as equal.
  EXPECT_EQ(loadJsonFile(p).valueOr(json()), v);
  testenv::put(p, "{broken");
  auto bad = loadJsonFile(p);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.err().message.find(utf8(p)), std::string::npos) << bad.err().message;
}

}  // namespace
}  // namespace tolm::platform
