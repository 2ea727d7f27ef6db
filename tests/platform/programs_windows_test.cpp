/*
 * Looks up ssh.exe and chrome.exe and opens folders on Windows, with files laid out in a temporary
 * folder. The tests steer the lookups through PATH, SystemRoot, the program folder variables and
 * the App Paths registry entries, then call them in this same process, so all of that has to be
 * set before the call. Some names hold Chinese characters and spaces, which shows that paths
 * survive the way through environment, registry and command line.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testenv_windows.h"

namespace tolm::platform {
namespace {

const std::string kNoSSH =
    "没有找到 ssh.exe。请在「设置 → 系统 → 可选功能」里安装「OpenSSH 客户端」，或安装 Git for "
    "Windows";
const wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";

class programsTest : public ::testing::Test {
 protected:
  testenv::tempDir dir;
  testenv::scopedEnv env;
  fs::path at(const std::wstring& sub) { return dir.path() / sub; }
  // The lookups only have to find these files; none of them is run, so the content need not be a
  // working program.
  void touch(const fs::path& p) { testenv::put(p, "MZ"); }
  void setPath(const std::vector<std::wstring>& dirs) {
    std::wstring path;
    for (auto& d : dirs) path += (path.empty() ? L"" : L";") + at(d).native();
    env.set("PATH", sys::narrow(path));
  }
};

TEST_F(programsTest, findSSHOrder) {
  touch(at(L"a 甲/ssh.exe"));
  touch(at(L"b/ssh.exe"));
  touch(at(L"root/System32/OpenSSH/ssh.exe"));
  // A folder that bears the program's name: a test for mere existence would accept it.
  fs::create_directories(at(L"folder/ssh.exe"));
  fs::create_directories(at(L"empty"));
  struct tc {
    const char* name;
    std::vector<std::wstring> path;
    std::optional<std::wstring> systemRoot;
    fs::path want;  // empty: not found
  };
  // The last case moves SystemRoot to the empty folder as well. With root it would still find the
  // ssh.exe below System32, as the case before it does.
  const std::vector<tc> cases = {
      {"search path first", {L"a 甲", L"b"}, L"root", at(L"a 甲/ssh.exe")},
      {"in its order", {L"b", L"a 甲"}, L"root", at(L"b/ssh.exe")},
      {"a folder is no program", {L"folder", L"b"}, L"root", at(L"b/ssh.exe")},
      {"then System32", {L"empty"}, L"root", at(L"root/System32/OpenSSH/ssh.exe")},
      {"none", {L"empty"}, L"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setPath(c.path);
    env.set("SystemRoot", c.systemRoot ? std::optional(utf8(at(*c.systemRoot))) : std::nullopt);
    auto got = findSSH();
    if (c.want.empty()) {
      // Git for Windows in its fixed place would be found here.
      if (fs::exists(L"C:\\Program Files\\Git\\usr\\bin\\ssh.exe")) continue;
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.err().message, kNoSSH);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.err().message;
    EXPECT_EQ(*got, c.want);
  }
}

// Sets the App Paths entry of chrome.exe under `root`; an empty value
// removes it.
void chromeEntry(HKEY root, const fs::path& value) {
  // Deleting a key that is not there only returns an error, which is ignored, so a case may clear
  // an entry that was never set.
  if (value.empty()) {
    ::RegDeleteKeyW(root, kAppPaths);
    return;
  }
  HKEY k = nullptr;
  ::RegCreateKeyExW(root, kAppPaths, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  // The value is stored in quotes while the tests expect the bare path, so findChrome has to take
  // them off. The size given below is in bytes and includes the closing null: 10 characters with
  // the quotes make (10 + 1) * 2 = 22.
  const std::wstring v = L"\"" + value.native() + L"\"";
  ::RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(k);
}

TEST_F(programsTest, findChromeOrder) {
  testenv::privateRegistry reg;
  // Has to hold before the first chromeEntry call, which writes and deletes keys under the current
  // user and the local machine.
  ASSERT_TRUE(reg.ok());
  const fs::path app = L"Google/Chrome/Application/chrome.exe";
  touch(at(L"user 用户") / L"chrome.exe");
  touch(at(L"machine") / L"chrome.exe");
  touch(at(L"pf") / app);
  touch(at(L"pf86") / app);
  touch(at(L"lad") / app);
  struct tc {
    const char* name;
    fs::path user, machine;  // App Paths values
    std::vector<std::optional<std::wstring>> dirs;  // ProgramFiles, (x86), LOCALAPPDATA
    fs::path want;  // empty: not found
  };
  // The cases go down the order one source at a time: user entry, machine entry, then the three
  // folders. In the third, the user's entry names gone.exe, which is never created, so the search
  // must go on to Program Files instead of returning a dead path.
  const std::vector<tc> cases = {
      {"user's App Paths first",
       at(L"user 用户") / L"chrome.exe",
       at(L"machine") / L"chrome.exe",
       {L"pf", L"pf86", L"lad"},
       at(L"user 用户") / L"chrome.exe"},
      {"then the machine's", {}, at(L"machine") / L"chrome.exe", {L"pf"}, at(L"machine") / L"chrome.exe"},
      {"a deleted file is skipped", at(L"gone.exe"), {}, {L"pf", L"pf86"}, at(L"pf") / app},
      {"Program Files (x86)", {}, {}, {std::nullopt, L"pf86", L"lad"}, at(L"pf86") / app},
      {"LOCALAPPDATA", {}, {}, {L"empty", std::nullopt, L"lad"}, at(L"lad") / app},
      {"none", {}, {}, {L"empty", L"empty", L"empty"}, {}},
  };
  // Same order as tc::dirs, since entry i of a case is set in vars[i].
  const char* vars[] = {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"};
  // A Chrome set in the environment of whoever runs the tests must not take part.
  env.set("TOLM_CHROME", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chromeEntry(HKEY_CURRENT_USER, c.user);
    chromeEntry(HKEY_LOCAL_MACHINE, c.machine);
    for (std::size_t i = 0; i < 3; ++i) {
      // Lists may be shorter than three: {L"pf"} gives ProgramFiles a folder and the other two
      // nullopt. All three are set for every case, so nothing carries over from the one before.
      auto d = i < c.dirs.size() ? c.dirs[i] : std::nullopt;
      env.set(vars[i], d ? std::optional(utf8(at(*d))) : std::nullopt);
    }
    auto got = findChrome();
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.err().message, "没有找到 Google Chrome");
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.err().message;
    EXPECT_EQ(*got, c.want);
  }
}

// A stand-in explorer.exe reports its argument, then waits for the test: if
// openPath waited for it, the test would never open the gate.
TEST_F(programsTest, openPathStartsExplorerWithoutWaiting) {
  testenv::helperAt(at(L"windows/explorer.exe"));
  env.setPath("SystemRoot", at(L"windows"));
  const fs::path seen = at(L"seen");
  const fs::path target = at(L"a folder with spaces 和中文");
  // The stand-in is the helper: its first argument says what to do.
  env.setPath("TOLM_TEST_RECORD", seen);
  ASSERT_TRUE(openPath(target).ok());
  ASSERT_TRUE(testenv::eventually([&] { return fs::exists(seen); }));
  // The += works on a copy and adds no separator, giving seen.gate beside the record while seen
  // itself stays as it is.
  const fs::path gate = fs::path(seen) += L".gate";
  testenv::put(gate, "");
  EXPECT_EQ(testenv::slurp(seen), utf8(target));
  // The stand-in is done once it took the gate away.
  EXPECT_TRUE(testenv::eventually([&] { return !fs::exists(gate); }));
}

TEST_F(programsTest, openPathReportsAStartFailure) {
  fs::create_directories(at(L"empty"));
  // No explorer.exe lies in this folder, so the start itself fails.
  env.setPath("SystemRoot", at(L"empty"));
  auto r = openPath(at(L"x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().message.rfind("启动 ", 0), 0u) << r.err().message;
  // The start and the end of the message are checked apart, which leaves open how the program's
  // path is written between them.
  EXPECT_NE(r.err().message.find("explorer.exe 失败："), std::string::npos) << r.err().message;
}

}  // namespace
}  // namespace tolm::platform
