/*
 * Drives installWindowControls through a fake host, against a real GTK window under a real window
 * manager. call() runs a bound function and returns its answer, the action waits in the host's
 * queue, and runTasks() carries it out. The tests then pump the GTK loop until the window manager
 * has applied the change. Keeping the answer and the action apart lets them check that nothing
 * happens too early.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

#include "desktop.h"
#include "embedded/payload.h"
#include "shell/window/window.h"

namespace tolm::shell {
namespace {

using testing::kWorkArea;
using testing::pumpUntil;
using testing::sameRect;
using testing::TestWindow;

// Records what is bound and added, and holds queued tasks until the test
// runs them.
class fakeHost final : public uiHost {
 public:
  // The caller check is dropped here, so these tests cover what the bound functions do, not who
  // may call them.
  void bind(const std::string& name, pageFn fn, callerCheck) override { fns[name] = std::move(fn); }
  void init(const std::string& script) override { scripts.push_back(script); }
  void eval(const std::string&) override {}
  void dispatch(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void navigate(const std::string&) override {}
  void setHtml(const std::string&, const std::string&) override {}
  void terminate() override {}

  // A page's call: the answer, which must come before anything is done.
  result<json> call(const std::string& name, const json& args) { return fns.at(name)(args); }
  void runTasks() {
    while (!tasks.empty()) {
      // The task leaves the queue before it runs, so it may dispatch another one, which the same
      // loop then picks up.
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }

  std::map<std::string, pageFn> fns;
  std::vector<std::string> scripts;
  std::deque<std::function<void()>> tasks;
};

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testing::desktopError(), "");
    window_ = std::make_unique<TestWindow>(800, 500);
    makeFrameless(win().get());
    installWindowControls(host_, win().get());
    showWindow(win().get());
    // Showing a window is asynchronous under X11, so the tests start only once the window manager
    // has put it in front.
    ASSERT_TRUE(pumpUntil([&] { return windowInFront(win().get()); }));
  }

  // The call answers null with nothing done yet; the action runs as one
  // queued task.
  void callQueued(const std::string& name, const json& args = json::array()) {
    const auto answer = host_.call(name, args);
    ASSERT_TRUE(answer) << answer.err().message;
    EXPECT_TRUE(answer->is_null());
    // Exactly one task may be waiting, so a test has to run the previous call's task before it
    // makes the next call. A failed assertion here ends this helper, not the test that called it.
    ASSERT_EQ(host_.tasks.size(), 1u) << name;
  }

  TestWindow& win() { return *window_; }

  fakeHost host_;
  // Declared after host_, so the window is destroyed first and the bound functions outlive it.
  std::unique_ptr<TestWindow> window_;
};

TEST_F(ControlsTest, BindsTheFiveControlsAndAddsTheirScript) {
  std::vector<std::string> names;
  // The map iterates in key order, so the expected names are alphabetical whatever the order of
  // binding.
  for (const auto& [name, fn] : host_.fns) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"tolmWinClose", "tolmWinDrag", "tolmWinMax",
                                             "tolmWinMin", "tolmWinResize"}));
  const auto script = embedded::entry("pages/wincontrols.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(host_.scripts, std::vector<std::string>{std::string(*script)});
}

TEST_F(ControlsTest, ArgumentsThatDoNotFitAreRejectedAndQueueNothing) {
  struct badCall {
    const char* name;
    json args;
  };
  // Resizing takes one string and maximising takes nothing. The cases are a number, no argument,
  // one too many, null, an unwanted argument, and an object in place of the array.
  const std::vector<badCall> calls{
      {"tolmWinResize", json::array({42})},        {"tolmWinResize", json::array()},
      {"tolmWinResize", json::array({"se", "e"})}, {"tolmWinResize", json::array({nullptr})},
      {"tolmWinMax", json::array({true})},         {"tolmWinMin", json::object()},
  };
  for (const auto& c : calls) {
    const auto answer = host_.call(c.name, c.args);
    ASSERT_FALSE(answer) << c.name << " " << c.args.dump();
    EXPECT_EQ(answer.err().message, kBadPageArgs);
  }
  EXPECT_TRUE(host_.tasks.empty());
}

TEST_F(ControlsTest, MaxTogglesAndMinMinimises) {
  callQueued("tolmWinMax");
  EXPECT_FALSE(zoomed(win().get()));
  host_.runTasks();
  EXPECT_TRUE(pumpUntil([&] { return zoomed(win().get()) && sameRect(win().frame(), kWorkArea); }));

  callQueued("tolmWinMax");
  host_.runTasks();
  EXPECT_TRUE(pumpUntil([&] { return !zoomed(win().get()); }));

  callQueued("tolmWinMin");
  // An unchanged state proves little while requests may still be under way. After the round trip,
  // a minimise request sent too early would have taken effect.
  ASSERT_TRUE(testing::wmRoundTrip(win().get()));
  EXPECT_EQ(win().state() & GDK_WINDOW_STATE_ICONIFIED, 0);
  host_.runTasks();
  EXPECT_TRUE(pumpUntil([&] { return (win().state() & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
}

TEST_F(ControlsTest, CloseAsksTheWindowWhichDecides) {
  int asked = 0;
  // As the tray does: closing hides the window instead of destroying it.
  g_signal_connect(win().get(), "delete-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer n) {
                     ++*static_cast<int*>(n);
                     gtk_widget_hide(w);
                     // TRUE stops the default handling of delete-event, which would destroy a
                     // window the fixture still owns.
                     return gboolean{TRUE};
                   }),
                   &asked);
  callQueued("tolmWinClose");
  EXPECT_EQ(asked, 0);
  host_.runTasks();
  EXPECT_TRUE(pumpUntil([&] { return asked == 1 && !windowShown(win().get()); }));
}

TEST_F(ControlsTest, DragAndResizeFollowThePointerFromWhereItIs) {
  const GdkRectangle start = win().frame();
  ASSERT_TRUE(win().press(start.x + 300, start.y + 10));
  callQueued("tolmWinDrag");
  host_.runTasks();
  // The window manager must have taken up the move before the pointer travels, or the distance
  // moved would depend on timing. From (300, 10) to (370, 55) inside the old frame is 70 across
  // and 45 down.
  ASSERT_TRUE(testing::wmRoundTrip(win().get()));
  testing::pointerTo(start.x + 370, start.y + 55);
  const GdkRectangle moved{start.x + 70, start.y + 45, start.width, start.height};
  EXPECT_TRUE(pumpUntil([&] { return sameRect(win().frame(), moved); }))
      << testing::describe(win().frame());
  testing::primaryButton(false);
  ASSERT_TRUE(testing::wmRoundTrip(win().get()));
  ASSERT_FALSE(testing::wmMovingOrSizing());

  // The corner is held 2 pixels inside the frame, so going 48 and 28 past the edges is a travel of
  // 50 and 30, the amount the window must grow. The top left corner stays where it is.
  ASSERT_TRUE(win().press(moved.x + moved.width - 2, moved.y + moved.height - 2));
  callQueued("tolmWinResize", json::array({"se"}));
  host_.runTasks();
  ASSERT_TRUE(testing::wmRoundTrip(win().get()));
  testing::pointerTo(moved.x + moved.width + 48, moved.y + moved.height + 28);
  const GdkRectangle grown{moved.x, moved.y, moved.width + 50, moved.height + 30};
  EXPECT_TRUE(pumpUntil([&] { return sameRect(win().frame(), grown); }))
      << testing::describe(win().frame());
  testing::primaryButton(false);
  ASSERT_TRUE(testing::wmRoundTrip(win().get()));
  EXPECT_FALSE(testing::wmMovingOrSizing());
}

}  // namespace
}  // namespace tolm::shell
