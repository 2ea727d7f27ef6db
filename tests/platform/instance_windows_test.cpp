/*
 * Checks the single-instance lock on Windows, where a claim on a data folder tells whether another
 * holder exists. Most cases make several claims within the test process, since a second claim
 * there already sees the first; one uses the child helper, to show that a killed holder blocks
 * nobody. The window test runs a message loop on a thread of its own and expects a later claim to
 * make its hidden window visible.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/instance.h"
#include "platform/platform.h"
#include "testenv_windows.h"

namespace tolm::platform {
namespace {

using namespace std::chrono_literals;

class singleInstanceTest : public ::testing::Test {
 protected:
  testenv::tempDir dir;
  fs::path data() const { return dir.path() / L"数据 TolmVPS"; }
};

TEST_F(singleInstanceTest, aSecondClaimSeesTheFirst) {
  auto first = singleInstance::claim(data());
  ASSERT_TRUE(first.ok()) << first.err().message;
  EXPECT_FALSE((*first)->other());
  // Nothing made this folder beforehand, so the claim itself has to create it.
  EXPECT_TRUE(fs::is_directory(data()));
  auto second = singleInstance::claim(data());
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE((*second)->other());

  // Both results are dropped before claiming again, so the next answer depends only on what
  // destruction released.
  first->reset();
  second->reset();
  auto again = singleInstance::claim(data());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE((*again)->other()) << "released when destroyed";
}

TEST_F(singleInstanceTest, foldersDoNotShareALock) {
  auto a = singleInstance::claim(data());
  auto b = singleInstance::claim(dir.path() / L"another");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE((*a)->other());
  EXPECT_FALSE((*b)->other());
}

// The data folder's lock is the session's mutex "Local\TolmVPS-Desktop".
TEST_F(singleInstanceTest, theDataFolderHoldsTheNamedMutex) {
  testenv::scopedEnv env;
  // Points dataDir() into the temporary folder, so the claim leaves the user's real data alone.
  // The mutex name does not depend on that path, so a running copy in the same session would still
  // collide.
  env.setPath("LOCALAPPDATA", dir.path());
  auto lock = singleInstance::claim(dataDir());
  ASSERT_TRUE(lock.ok());
  ASSERT_FALSE((*lock)->other()) << "is a Tolmbay running here?";
  // OpenMutexW only opens an existing mutex and never creates one, so a valid handle proves that
  // the lock made it.
  sys::handle m(::OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\TolmVPS-Desktop"));
  EXPECT_TRUE(m);
}

// Another process holds the lock; once it is killed, nothing stays in the way.
TEST_F(singleInstanceTest, aKilledFirstLeavesNothingInTheWay) {
  auto out = std::make_shared<limitedBuf>();
  command cmd = hiddenCmd(stopSignal(), TOLM_CHILD_HELPER, {"claim", utf8(data())});
  cmd.out = outputTo::toBuffer(out);
  auto first = start(std::move(cmd));
  ASSERT_TRUE(first.ok()) << first.err().message;
  // The child's first output is the sign that it has got as far as its claim; claiming here
  // earlier could win the race.
  ASSERT_TRUE(testenv::eventually([&] { return !out->string().empty(); }));
  EXPECT_EQ(out->string(), "0");
  auto second = singleInstance::claim(data());
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE((*second)->other());
  // Given up before the kill, so the child is the only holder left, and the third claim tests its
  // death alone.
  second->reset();
  first->kill();
  first->wait();
  auto third = singleInstance::claim(data());
  ASSERT_TRUE(third.ok());
  EXPECT_FALSE((*third)->other());
}

// A later start shows the first one's window, hidden as it may be in the tray.
TEST_F(singleInstanceTest, aLaterStartShowsTheFirstWindow) {
  auto first = singleInstance::claim(data());
  ASSERT_TRUE(first.ok());
  // Written by the window thread and read by the test thread, hence atomic.
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> thread{0};
  std::atomic<bool> made{false};
  // A window's messages go to the thread that created it, so creation, message loop and
  // destruction all stay on this one.
  std::thread ui([&] {
    thread = ::GetCurrentThreadId();
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"webview";
    ::RegisterClassW(&wc);
    window = ::CreateWindowExW(0, L"webview", L"Tolmbay", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                               nullptr, nullptr, wc.hInstance, nullptr);
    // Set after window, so whoever sees made as true also sees the final handle, which is null if
    // creation failed.
    made = true;
    if (!window) return;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    ::DestroyWindow(window);
  });
  ASSERT_TRUE(testenv::eventually([&] { return made.load(); }));
  if (!window) {
    // FAIL returns from the test, and destroying a thread that has not been joined would end the
    // whole process.
    ui.join();
    FAIL() << "no window: Wine needs a display (Xvfb)";
  }
  // The style has no WS_VISIBLE, so the window starts hidden, and only the second claim can be
  // what shows it.
  EXPECT_FALSE(::IsWindowVisible(window));
  auto second = singleInstance::claim(data());
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE((*second)->other());
  EXPECT_TRUE(testenv::eventually([&] { return ::IsWindowVisible(window) != FALSE; }));
  ::PostThreadMessageW(thread, WM_QUIT, 0, 0);
  // The WM_QUIT posted above makes GetMessageW return 0, so the loop ends, the thread destroys its
  // window and the join can finish.
  ui.join();
}

TEST_F(singleInstanceTest, dataFolderThatCannotBeMade) {
  // A regular file in the place of the parent folder makes creating "sub" impossible.
  testenv::put(dir.path() / "file", "x");
  auto r = singleInstance::claim(dir.path() / "file" / "sub");
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace tolm::platform
