/*
 * Tests the Windows window code, with hit-test codes, frame arithmetic and box flags compared as
 * values and the rest judged by its effect on a real window. The window's procedure counts the
 * presses that would start a system move or size and swallows them, so a test can tell whether one
 * was asked for. A recording host plays the page's side of the window controls: it keeps the
 * bindings and runs their queued tasks on call. A message box blocks its caller, so a second
 * thread finds and answers it.
 */
#include "shell/window/window_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys_windows.h"
#include "shell/winenv.h"

namespace tolm::shell {
namespace {

using winenv::eventually;

TEST(hitTestFor, everyEdgeAndNothingElse) {
  // Names must match exactly: upper case, swapped letters as in "ws" and the empty name all give
  // 0.
  const std::vector<std::pair<std::string, int>> cases = {
      {"w", 10},  {"e", 11},  {"n", 12}, {"nw", 13}, {"ne", 14}, {"s", 15},
      {"sw", 16}, {"se", 17}, {"", 0},   {"N", 0},   {"ws", 0},  {"center", 0},
  };
  for (const auto& [edge, code] : cases) EXPECT_EQ(hitTestFor(edge), code) << edge;
}

TEST(frameFor, maximisedShrinksByTheFrameOnly) {
  const winRect proposed{-8, -8, 1928, 1048};
  EXPECT_EQ(frameFor(proposed, false, {8, 8}), proposed);
  // The border comes off every side: -8 + 8 = 0 at the left and top, 1928 - 8 = 1920 and 1048 - 8
  // = 1040 at the right and bottom. The next case has unequal borders, which shows that the first
  // number is for left and right and the second for top and bottom.
  EXPECT_EQ(frameFor(proposed, true, {8, 8}), (winRect{0, 0, 1920, 1040}));
  EXPECT_EQ(frameFor(proposed, true, {4, 6}), (winRect{-4, -2, 1924, 1042}));
}

// Counts the non-client presses that start the system's moves and sizes.
std::atomic<int> presses{0};
LRESULT CALLBACK countingProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCLBUTTONDOWN) {
    ++presses;
    return 0;  // no modal loop: the test has no mouse
  }
  return ::DefWindowProcW(w, msg, wp, lp);
}

class windowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window starts far off the screen, so the reveal test can pass only if the window is
    // really moved. When tests share a process, the class stays registered from the first one, so
    // this class name must keep the same procedure.
    w_ = winenv::testWindow(L"tolmWindowTest", L"Tolmbay", -32000, -32000, false, countingProc);
    ASSERT_NE(w_, nullptr);
    // The window procedure has no way to reach the fixture, so the count is global and starts
    // afresh for each test.
    presses = 0;
  }
  void TearDown() override { ::DestroyWindow(w_); }
  HWND w_ = nullptr;
};

TEST_F(windowTest, framelessKeepsTheSizingBorder) {
  makeFrameless(w_);
  const LONG_PTR style = ::GetWindowLongPtrW(w_, GWL_STYLE);
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, and both must be off.
  EXPECT_EQ(style & WS_CAPTION, 0);
  EXPECT_NE(style & WS_THICKFRAME, 0);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
}

TEST_F(windowTest, resizeIgnoresUnknownEdgesAndMaximisedWindows) {
  resizeWindow(w_, "middle");
  EXPECT_EQ(presses, 0);
  ::ShowWindow(w_, SW_MAXIMIZE);
  ASSERT_TRUE(zoomed(w_));
  // The same edge works once the window is restored, so it is the maximised state that stops it
  // here.
  resizeWindow(w_, "se");
  EXPECT_EQ(presses, 0);
  ::ShowWindow(w_, SW_RESTORE);
  resizeWindow(w_, "se");
  // Nothing is pumped between the call and this check, so the press has to be sent to the window,
  // not posted.
  EXPECT_EQ(presses, 1);
  dragWindow(w_);
  EXPECT_EQ(presses, 2);
}

TEST_F(windowTest, revealCentresInTheWorkArea) {
  showWindow(w_);
  RECT r, work;
  ASSERT_TRUE(::GetWindowRect(w_, &r));
  ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_TRUE(::IsWindowVisible(w_));
  EXPECT_EQ(r.right - r.left, 800);
  // The window is 800 × 600 from its creation; in a work area of 1920 × 1040 at the origin it
  // would land at 560, 220.
  EXPECT_EQ(r.left, work.left + ((work.right - work.left) - 800) / 2);
  EXPECT_EQ(r.top, work.top + ((work.bottom - work.top) - 600) / 2);
}

// A host that records bindings and runs dispatched tasks when told.
class recordingHost final : public uiHost {
 public:
  void bind(const std::string& name, pageFn fn, callerCheck allowed) override {
    fns[name] = std::move(fn);
    checks[name] = std::move(allowed);
  }
  void init(const std::string& script) override { inits.push_back(script); }
  void eval(const std::string&) override {}
  void dispatch(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void navigate(const std::string&) override {}
  void setHtml(const std::string&, const std::string&) override {}
  void terminate() override {}
  void allowNotifications(const std::string&) override {}
  // Runs the binding first and then the tasks it queued, so that their effect on the window can be
  // checked as soon as this returns. A name that was never bound throws from at().
  result<json> call(const std::string& name, const json& args) {
    auto r = fns.at(name)(args);
    while (!tasks.empty()) {
      // A task leaves the queue before it runs; one that dispatches another adds it to the tail,
      // and this loop runs that too.
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
    return r;
  }
  std::map<std::string, pageFn> fns;
  std::map<std::string, callerCheck> checks;
  std::vector<std::string> inits;
  std::deque<std::function<void()>> tasks;
};

TEST_F(windowTest, controlsActOnTheWindow) {
  recordingHost host;
  installWindowControls(host, w_);
  for (const char* name :
       {"tolmWinMin", "tolmWinMax", "tolmWinClose", "tolmWinDrag", "tolmWinResize"}) {
    ASSERT_TRUE(host.fns.contains(name)) << name;
    // Any top document: the panel draws these controls as well as the own pages.
    EXPECT_TRUE(host.checks[name](caller{"https://panel.example", ""})) << name;
  }
  // The edition's texts first, then the controls' script.
  ASSERT_EQ(host.inits.size(), 2u);
  EXPECT_NE(host.inits[0].find("tolmText"), std::string::npos);
  EXPECT_NE(host.inits[0].find("Windows"), std::string::npos);
  EXPECT_NE(host.inits[1].find("tolmWinResize"), std::string::npos);

  auto answer = host.call("tolmWinMax", json::array());
  ASSERT_TRUE(answer);
  // Success without a value reaches the page as null.
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(zoomed(w_));
  EXPECT_TRUE(host.call("tolmWinMax", json::array()));
  EXPECT_FALSE(zoomed(w_));

  EXPECT_FALSE(host.call("tolmWinResize", json::array()));  // the edge is missing
  // An unknown edge is no error for the page: the call succeeds and no press follows.
  EXPECT_TRUE(host.call("tolmWinResize", json::array({"nowhere"})));
  EXPECT_EQ(presses, 0);

  EXPECT_TRUE(host.call("tolmWinMin", json::array()));
  EXPECT_TRUE(::IsIconic(w_));
  ::ShowWindow(w_, SW_RESTORE);

  EXPECT_TRUE(host.call("tolmWinClose", json::array()));
  MSG m;
  // Had the message been sent, the default procedure would have destroyed the window by now.
  // Taking it off the queue undispatched leaves the window for TearDown to destroy.
  EXPECT_TRUE(::PeekMessageW(&m, w_, WM_CLOSE, WM_CLOSE, PM_REMOVE));  // posted, not done
}

// Answers the next box of this process titled "Tolmbay" with `button` and
// reports its text. (Wine does not raise boxes above all windows, so that
// part is checked in the flags.)
struct boxSeen {
  std::string text;
};

// Runs on a thread of its own while msgBox blocks the test. The text is read before the button's
// command is posted, because the box may vanish as soon as it handles that. If no box turns up in
// time, the text stays empty.
boxSeen answerBox(int button) {
  boxSeen seen;
  HWND box = nullptr;
  eventually([&] {
    for (HWND w = ::FindWindowW(L"#32770", L"Tolmbay"); w != nullptr;
         w = ::FindWindowExW(nullptr, w, L"#32770", L"Tolmbay")) {
      DWORD owner = 0;
      ::GetWindowThreadProcessId(w, &owner);
      if (owner == ::GetCurrentProcessId()) box = w;  // not another test's
    }
    return box != nullptr;
  });
  if (box == nullptr) return seen;
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM out) -> BOOL {
        wchar_t cls[32] = {}, text[1024] = {};
        ::GetClassNameW(child, cls, 32);
        ::GetWindowTextW(child, text, 1024);
        // The box's icon is a Static control too, so those without text are passed over.
        if (std::wstring(cls) == L"Static" && text[0] != 0) {
          reinterpret_cast<boxSeen*>(out)->text = platform::sys::narrow(text);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  ::PostMessageW(box, WM_COMMAND, button, 0);
  return seen;
}

TEST(msgBox, flagsOfEachKind) {
  EXPECT_EQ(msgBoxFlags(boxKind::error), unsigned{MB_OK | MB_ICONERROR | MB_TOPMOST});
  EXPECT_EQ(msgBoxFlags(boxKind::info), unsigned{MB_OK | MB_ICONINFORMATION | MB_TOPMOST});
  EXPECT_EQ(msgBoxFlags(boxKind::question), unsigned{MB_YESNO | MB_ICONQUESTION | MB_TOPMOST});
}

TEST(msgBox, answersAndText) {
  struct tc {
    boxKind kind;
    int button;
    bool want;
  };
  const std::vector<tc> cases = {
      {boxKind::error, IDOK, true},
      {boxKind::info, IDOK, true},
      {boxKind::question, IDYES, true},
      {boxKind::question, IDNO, false},
  };
  for (const auto& c : cases) {
    boxSeen seen;
    std::thread answer([&] { seen = answerBox(c.button); });
    const bool got = msgBox("第一行\n第二行", c.kind);
    // The other thread writes seen, so it may be read only after the join.
    answer.join();
    EXPECT_EQ(got, c.want) << static_cast<int>(c.kind) << " " << c.button;
    EXPECT_EQ(seen.text, "第一行\n第二行");
  }
}

}  // namespace
}  // namespace tolm::shell
