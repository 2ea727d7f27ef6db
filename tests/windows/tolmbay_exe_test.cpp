// tolmbay.exe as a process of its own, under the conditions the tests can
// make: no WebView2 runtime (a fixed-version folder that holds none, so this
// holds on a machine that has one too) and another instance running.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/sys_windows.h"
#include "shell/run/run_windows.h"
#include "shell/winenv.h"

namespace tolm::shell {
namespace {

namespace fs = std::filesystem;
namespace sys = platform::sys;
using winenv::eventually;

// The build names the program by its Unix path; Wine sees it on drive Z.
std::wstring programPath() {
  // A path such as "/b/x.exe" becomes "Z:\b\x.exe"; one that does not start with a slash passes
  // through unchanged.
  std::string p = TOLMBAY_EXE;
  if (!p.empty() && p[0] == '/') {
    std::replace(p.begin(), p.end(), '/', '\\');
    p = "Z:" + p;
  }
  return sys::widen(p);
}

// This process's environment with `changes` applied (an empty value removes).
std::wstring environmentWith(const std::map<std::wstring, std::wstring>& changes) {
  std::map<std::wstring, std::wstring> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != 0; p += std::wcslen(p) + 1) {
    const std::wstring entry = p;
    // The search starts at 1 because Windows keeps per-drive entries such as "=C:=C:\dir", whose
    // names begin with "="; from 0 the name would come out empty.
    const auto eq = entry.find(L'=', 1);
    if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : changes) {
    if (v.empty()) {
      vars.erase(k);
    } else {
      vars[k] = v;
    }
  }
  std::wstring out;
  // Every entry ends in its own NUL and one more closes the block, the layout CreateProcessW
  // expects.
  for (const auto& [k, v] : vars) out += k + L"=" + v + L'\0';
  out += L'\0';
  return out;
}

// Owns one started process and its two handles. The destructor ends a process that still runs, so
// a test that stops at a failed assertion leaves none behind.
class program {
 public:
  program(const std::wstring& args, const std::map<std::wstring, std::wstring>& env) {
    // With no application name given, CreateProcessW takes the program from the first token, so
    // the quotes keep a path with spaces whole. The string is not const because the call may write
    // into its buffer.
    std::wstring cmd = L"\"" + programPath() + L"\" " + args;
    // The block is wide text, so the start below must pass CREATE_UNICODE_ENVIRONMENT; otherwise
    // it would be read as ANSI.
    std::wstring block = environmentWith(env);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    started_ = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE,
                                CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi_) != 0;
  }
  ~program() {
    if (!started_) return;
    if (::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(pi_.hProcess, 9);
    ::CloseHandle(pi_.hProcess);
    ::CloseHandle(pi_.hThread);
  }
  bool started() const { return started_; }
  DWORD pid() const { return pi_.dwProcessId; }
  // Waits (pumping this thread's messages) for the exit; -1 when it did not.
  long exitCode() {
    if (!eventually([&] { return ::WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0; })) {
      return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  PROCESS_INFORMATION pi_ = {};
  bool started_ = false;
};

// A null `box` means none appeared in time; `text` is then empty too.
struct boxSeen {
  HWND box = nullptr;
  std::string text;
};

// The message box of process `pid` titled "Tolmbay", with its text.
boxSeen findBox(DWORD pid) {
  boxSeen seen;
  eventually([&] {
    // "#32770" is the system's dialog class. The walk goes through every match because another
    // instance may show a box with the same class and title; only the owner's process id tells
    // them apart.
    for (HWND w = ::FindWindowW(L"#32770", L"Tolmbay"); w != nullptr;
         w = ::FindWindowExW(nullptr, w, L"#32770", L"Tolmbay")) {
      DWORD owner = 0;
      ::GetWindowThreadProcessId(w, &owner);
      if (owner == pid) seen.box = w;
    }
    return seen.box != nullptr;
  });
  if (seen.box == nullptr) return seen;
  ::EnumChildWindows(
      seen.box,
      [](HWND child, LPARAM out) -> BOOL {
        // WM_GETTEXT is sent because GetWindowTextW cannot read a control that belongs to another
        // process.
        wchar_t cls[32] = {}, text[2048] = {};
        ::GetClassNameW(child, cls, 32);
        ::SendMessageW(child, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text));
        // The button has another class and an icon carries no text, so what passes here is the
        // message itself.
        if (std::wstring(cls) == L"Static" && text[0] != 0) {
          reinterpret_cast<boxSeen*>(out)->text = sys::narrow(text);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  return seen;
}

class runTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_.path() / "no-runtime"); }
  // Sends the program's data into the temporary folder. Without `allowMulti` the empty value makes
  // environmentWith remove TOLM_ALLOW_MULTI, so a setting inherited from the test's own
  // environment cannot change the result.
  std::map<std::wstring, std::wstring> env(bool allowMulti = false) const {
    return {{L"LOCALAPPDATA", (dir_.path() / "appdata").wstring()},
            {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", (dir_.path() / "no-runtime").wstring()},
            {L"TOLM_ALLOW_MULTI", allowMulti ? L"1" : L""}};
  }
  winenv::tempDir dir_;
};

TEST_F(runTest, missingRuntimeShowsTheBoxAndEndsWithOne) {
  program p(L"", env());
  ASSERT_TRUE(p.started());
  const boxSeen seen = findBox(p.pid());
  ASSERT_NE(seen.box, nullptr) << "no box";
  EXPECT_EQ(seen.text, missingRuntimeText());
  EXPECT_NE(seen.text.find("无法启动内置浏览器内核 WebView2。"), std::string::npos);
  ::PostMessageW(seen.box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "appdata" / "TolmVPS" / "webview2"));
  // The window it made off-screen went with it.
  EXPECT_EQ(::FindWindowW(L"webview", L"Tolmbay"), nullptr);
}

TEST_F(runTest, theFirstHoldsTheLockWhileItsBoxIsUp) {
  program first(L"", env());
  ASSERT_TRUE(first.started());
  const boxSeen seen = findBox(first.pid());
  ASSERT_NE(seen.box, nullptr) << "no box";
  program second(L"", env());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.exitCode(), 0);
  // The first box must still be up here: that shows the second start gave way to a running
  // instance, not to one that had ended.
  EXPECT_TRUE(::IsWindow(seen.box));
  ::PostMessageW(seen.box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(first.exitCode(), 1);
}

// Holds what a first instance holds: the named mutex and its window.
class firstInstance {
 public:
  firstInstance() {
    mutex_ = ::CreateMutexW(nullptr, FALSE, L"Local\\TolmVPS-Desktop");
    window_ = winenv::testWindow(L"webview", L"Tolmbay", 100, 100, true);
  }
  ~firstInstance() {
    ::DestroyWindow(window_);
    ::CloseHandle(mutex_);
  }
  HWND window() const { return window_; }

 private:
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
};

// The window is checked as hidden before the start, so its becoming visible can only be the second
// start's doing.
TEST_F(runTest, secondStartBringsTheFirstForwardAndEnds) {
  firstInstance first;
  ASSERT_FALSE(::IsWindowVisible(first.window()));
  program p(L"-background", env());
  ASSERT_TRUE(p.started());
  EXPECT_EQ(p.exitCode(), 0);
  // The window belongs to this thread, so the wait has to pump messages for a show requested from
  // outside to take effect.
  EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(first.window()) != FALSE; }));
  EXPECT_FALSE(fs::exists(dir_.path() / "appdata" / "TolmVPS" / "webview2"));  // ended before
}

// Reaching the missing-runtime box and ending with 1, not 0, proves the program went past the
// instance check; the first window staying hidden proves it did not hand over.
TEST_F(runTest, allowMultiRunsBesideTheFirst) {
  firstInstance first;
  program p(L"", env(true));
  ASSERT_TRUE(p.started());
  const boxSeen seen = findBox(p.pid());
  ASSERT_NE(seen.box, nullptr) << "it ended without trying to start";
  ::PostMessageW(seen.box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_FALSE(::IsWindowVisible(first.window()));
}

// Both cases end without a box. Had one come up, nobody would dismiss it and exitCode would give
// -1.
TEST_F(runTest, commandLineExitStatus) {
  const std::vector<std::pair<std::wstring, long>> cases = {{L"-h", 0}, {L"-nonsense", 2}};
  for (const auto& [args, code] : cases) {
    program p(args, env());
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.exitCode(), code) << sys::narrow(args);
  }
}

}  // namespace
}  // namespace tolm::shell
