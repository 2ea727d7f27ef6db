/*
 * Sends real messages to a window that startTray has taken over and checks what becomes of the
 * icon, the hint count, the close request, the frame and the maximised state. The fixture gives
 * each test its own window, tray and folder. SendMessageW returns only after the window procedure
 * has handled the message, so most results can be checked on the next line; what Windows settles
 * later, such as the foreground window, is polled with winenv::eventually.
 */
#include "shell/tray/tray_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/tray/hintbudget.h"
#include "shell/winenv.h"

namespace tolm::shell {
namespace {

// A file that cannot be opened gives an empty string rather than an error, so a test expecting a
// count also proves that the file was written.
std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class trayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The position lies far outside a normal desktop, so a change of place shows that the tray has
    // revealed the window.
    w_ = winenv::testWindow(L"tolmTrayTest", L"Tolmbay", -32000, -32000);
    ASSERT_NE(w_, nullptr);
    t_ = startTray(
        w_, [this] { ++quits_; }, dir_.path());
    t_->onMax = [this](bool m) { maxed_.push_back(m); };
  }
  void TearDown() override {
    // The tray goes first, so that a window still alive gets its procedure back before it is
    // destroyed. A test that closes for real has already destroyed it, hence the IsWindow check.
    t_.reset();
    if (::IsWindow(w_)) ::DestroyWindow(w_);
  }
  std::string hintCount() const { return readText(dir_.path() / "tray-hint"); }
  // The window's own procedure, as the tray passes messages on to it.
  WNDPROC proc() const { return reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(w_, GWLP_WNDPROC)); }

  winenv::tempDir dir_;
  HWND w_ = nullptr;
  std::unique_ptr<tray> t_;
  int quits_ = 0;
  std::vector<bool> maxed_;
};

TEST_F(trayTest, iconIsAddedWithItsMenu) {
  EXPECT_TRUE(t_->shown());
  EXPECT_EQ(t_->menuLabels(), (std::vector<std::string>{"打开 Tolmbay", "", "退出"}));
  // The menu follows the handlers set at the time of the call: the extra entry appears without
  // starting the tray again.
  t_->onSplit = [] {};
  EXPECT_EQ(t_->menuLabels(), (std::vector<std::string>{"打开 Tolmbay", "浏览器分流", "", "退出"}));
}

TEST(loadTrayIcon, theProgramsOwnIcon) {
  EXPECT_NE(loadTrayIcon(), nullptr);
  // LoadIconW returns the same shared handle for a stock icon each time, so comparing handles is
  // enough to tell the two apart.
  EXPECT_NE(loadTrayIcon(), ::LoadIconW(nullptr, IDI_APPLICATION));
}

TEST_F(trayTest, explorerRestartAddsTheIconAgain) {
  t_->remove();
  ASSERT_FALSE(t_->shown());
  ::SendMessageW(w_, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(t_->shown());
}

TEST_F(trayTest, closeHidesWithOneHintPerRun) {
  ::ShowWindow(w_, SW_SHOW);
  ::SendMessageW(w_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(::IsWindow(w_));
  EXPECT_FALSE(::IsWindowVisible(w_));
  EXPECT_EQ(hintCount(), "1");
  ::ShowWindow(w_, SW_SHOW);
  ::SendMessageW(w_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindowVisible(w_));
  EXPECT_EQ(hintCount(), "1");  // once in this run
}

TEST_F(trayTest, noHintOnceTheBudgetIsUsed) {
  // These two grants use the budget up; the close must leave the stored count at 2 rather than
  // raise it to 3.
  ASSERT_TRUE(hintBudget(dir_.path()));
  ASSERT_TRUE(hintBudget(dir_.path()));
  ::SendMessageW(w_, WM_CLOSE, 0, 0);
  EXPECT_EQ(hintCount(), "2");
}

TEST_F(trayTest, quitEndsTheInterceptedClose) {
  t_->quit();
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(t_->quitting());
  EXPECT_FALSE(t_->shown());
  ::SendMessageW(w_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindow(w_));  // closed for real: the default destroys it
}

TEST_F(trayTest, sizeReportsTheMaximisedState) {
  ::ShowWindow(w_, SW_MAXIMIZE);
  ::ShowWindow(w_, SW_RESTORE);
  ASSERT_GE(maxed_.size(), 2u);
  // Other size messages may come earlier, so only the last two reports are compared.
  EXPECT_TRUE(maxed_[maxed_.size() - 2]);
  EXPECT_FALSE(maxed_.back());
}

TEST_F(trayTest, frameOfAMaximisedWindowStaysOnScreen) {
  NCCALCSIZE_PARAMS p = {};
  p.rgrc[0] = RECT{-8, -8, 1928, 1048};
  EXPECT_EQ(::SendMessageW(w_, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p)), 0);
  EXPECT_EQ(p.rgrc[0].left, -8);  // not maximised: all of it is client area
  EXPECT_EQ(p.rgrc[0].bottom, 1048);
  ::ShowWindow(w_, SW_MAXIMIZE);
  p.rgrc[0] = RECT{-8, -8, 1928, 1048};
  ::SendMessageW(w_, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p));
  const frameSize f = frameMetrics();
  // With a frame of 8 pixels, left goes from -8 to 0 and right from 1928 to 1920.
  EXPECT_EQ(p.rgrc[0].left, -8 + f.x);
  EXPECT_EQ(p.rgrc[0].top, -8 + f.y);
  EXPECT_EQ(p.rgrc[0].right, 1928 - f.x);
  EXPECT_EQ(p.rgrc[0].bottom, 1048 - f.y);
}

TEST_F(trayTest, clickRevealsAWindowNeverShownThenHidesIt) {
  ::SendMessageW(w_, kTrayMessage, 1, WM_LBUTTONUP);
  RECT r, work;
  ::GetWindowRect(w_, &r);
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_TRUE(::IsWindowVisible(w_));
  // For a work area from 0 to 1920 the expected left edge is (1920 - 800) / 2 = 560.
  EXPECT_EQ(r.left, work.left + ((work.right - work.left) - 800) / 2);
  ASSERT_TRUE(winenv::eventually([&] { return ::GetForegroundWindow() == w_; }));
  ::SendMessageW(w_, kTrayMessage, 1, WM_LBUTTONUP);
  EXPECT_FALSE(::IsWindowVisible(w_));
  ::SendMessageW(w_, kTrayMessage, 1, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(::IsWindowVisible(w_));
}

TEST_F(trayTest, shownFromOutsideBeforeTheRevealComesOnScreen) {
  ::ShowWindow(w_, SW_HIDE);     // a background start: hidden at the off-screen position
  ::ShowWindow(w_, SW_RESTORE);  // what a second start does
  RECT work;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const LONG centred = work.left + ((work.right - work.left) - 800) / 2;
  EXPECT_TRUE(winenv::eventually([&] {
    RECT r;
    ::GetWindowRect(w_, &r);
    return r.left == centred;
  }));
  EXPECT_TRUE(::IsWindowVisible(w_));
}

TEST_F(trayTest, givesTheWindowItsProcedureBack) {
  // Without this check the last one would also hold if the procedure had never been replaced.
  ASSERT_NE(proc(), ::DefWindowProcW);
  t_.reset();
  EXPECT_EQ(proc(), ::DefWindowProcW);
}

}  // namespace
}  // namespace tolm::shell
