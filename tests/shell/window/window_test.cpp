/*
 * Tests the GTK window code, first its size arithmetic as plain numbers, then reveal, bring-up,
 * maximise and edge resize under a real window manager. Requests to the window manager take effect
 * later, so a test acts, pumps until the expected frame or state appears, and makes a round trip
 * where it must know that nothing more is on its way. The fixture works out the centred frame that
 * a reveal should give, and the resize cases start from that frame and use real pointer input.
 */
#include "shell/window/window.h"

#include <gtest/gtest.h>

#include <vector>

#include "desktop.h"

namespace tolm::shell {
namespace {

using testing::describe;
using testing::kWorkArea;
using testing::pumpUntil;
using testing::sameRect;
using testing::TestWindow;

// The preferred size is 1440 × 900 at 96 dpi and grows with dpi / 96, so 144 dpi gives 2160 ×
// 1350. Each side is then capped on its own at 92 % of the work area, rounded down: 1280 gives
// 1177.6, so 1177, and 680 gives 625.6, so 625.
struct sizeCase {
  const char* name;
  int dpi, workWidth, workHeight;
  winSize want;
};

TEST(InitialSize, FollowsDpiAndWorkArea) {
  // One side of the work area that is not positive turns the cap off for both: with 1280 × 0 the
  // width stays 1440 instead of 1177.
  const std::vector<sizeCase> cases{
      {"small screen caps both sides at 92 %", 96, 1280, 680, {1177, 625}},
      {"large screen keeps the preferred size", 96, 2560, 1400, {1440, 900}},
      {"144 dpi on a large screen", 144, 3840, 2160, {2160, 1350}},
      {"144 dpi capped by a small work area", 144, 1920, 1040, {1766, 956}},
      {"dpi 0 counts as 96", 0, 2560, 1400, {1440, 900}},
      {"only the too narrow side is capped", 96, 1400, 1400, {1288, 900}},
      {"work area height not positive", 96, 1280, 0, {1440, 900}},
      {"work area width not positive", 120, 0, 680, {1800, 1125}},
      {"no work area at all", 192, -1, -1, {2880, 1800}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(initialSize(c.dpi, c.workWidth, c.workHeight), c.want) << c.name;
  }
}

class WindowTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no window is made without a desktop.
  void SetUp() override { ASSERT_EQ(testing::desktopError(), ""); }

  // Where the reveal must put a window of this size.
  static GdkRectangle centred(int width, int height) {
    // For 800 × 500 this gives x = 50 + 740 / 2 = 420 and y = 30 + 450 / 2 = 255; centring on the
    // screen would give 400 and 250.
    return {kWorkArea.x + (kWorkArea.width - width) / 2,
            kWorkArea.y + (kWorkArea.height - height) / 2, width, height};
  }

  static bool placedAt(const TestWindow& w, const GdkRectangle& want) {
    return pumpUntil(
        [&] { return gtk_widget_get_mapped(GTK_WIDGET(w.get())) && sameRect(w.frame(), want); });
  }
};

TEST_F(WindowTest, FirstSizeOfThePrimaryMonitorUsesItsWorkArea) {
  // With 1540 × 950 the result is 1416 × 874. The whole screen would leave the preferred 1440 ×
  // 900 uncapped, so the two cannot be confused.
  EXPECT_EQ(initialSize(), initialSize(96, kWorkArea.width, kWorkArea.height));
}

TEST_F(WindowTest, RevealCentresAnUnmappedWindowInTheWorkArea) {
  // The second size is the one initialSize gives for this work area at 96 dpi.
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{800, 500}, {1416, 874}}) {
    TestWindow w(width, height);
    makeFrameless(w.get());
    ASSERT_FALSE(windowShown(w.get()));
    showWindow(w.get());
    EXPECT_TRUE(placedAt(w, centred(width, height))) << describe(w.frame());
    EXPECT_TRUE(pumpUntil([&] { return windowInFront(w.get()); }));
    EXPECT_TRUE(windowShown(w.get()));
  }
}

TEST_F(WindowTest, BringUpRevealsANeverShownWindowAndRaisesAHiddenOne) {
  TestWindow w(900, 600);
  makeFrameless(w.get());
  bringUp(w.get());
  EXPECT_TRUE(placedAt(w, centred(900, 600))) << describe(w.frame());
  ASSERT_TRUE(pumpUntil([&] { return windowInFront(w.get()); }));

  // Hidden to the tray, then brought back.
  gtk_widget_hide(GTK_WIDGET(w.get()));
  ASSERT_TRUE(pumpUntil([&] { return !gtk_widget_get_mapped(GTK_WIDGET(w.get())); }));
  EXPECT_FALSE(windowShown(w.get()));
  EXPECT_FALSE(windowInFront(w.get()));
  bringUp(w.get());
  EXPECT_TRUE(pumpUntil([&] { return windowInFront(w.get()); }));

  // Minimised, then brought back.
  gtk_window_iconify(w.get());
  // Iconifying is only a request. Without this wait bringUp could run on a window not yet
  // minimised, and the check after it would prove nothing.
  ASSERT_TRUE(pumpUntil([&] { return (w.state() & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
  EXPECT_FALSE(windowInFront(w.get()));
  bringUp(w.get());
  EXPECT_TRUE(pumpUntil(
      [&] { return (w.state() & GDK_WINDOW_STATE_ICONIFIED) == 0 && windowInFront(w.get()); }));
}

TEST_F(WindowTest, MaximiseAndRestoreAreReportedOnceEachAndFillTheWorkArea) {
  TestWindow w(800, 500);
  makeFrameless(w.get());
  std::vector<bool> reports;
  // Watching starts before the reveal, so a false report caused by mapping or focusing the window
  // would be caught.
  watchMaximized(w.get(), [&](bool max) { reports.push_back(max); });
  showWindow(w.get());
  const GdkRectangle normal = centred(800, 500);
  ASSERT_TRUE(placedAt(w, normal)) << describe(w.frame());

  // A change of another state is not a change of the maximised one.
  ASSERT_TRUE(testing::wmRoundTrip(w.get()));
  EXPECT_TRUE(reports.empty());

  gtk_window_maximize(w.get());
  ASSERT_TRUE(pumpUntil([&] { return zoomed(w.get()) && sameRect(w.frame(), kWorkArea); }))
      << describe(w.frame());
  // The wait above ends at the first sight of the new state; the round trip gives a second,
  // duplicate report time to arrive before the count.
  ASSERT_TRUE(testing::wmRoundTrip(w.get()));
  EXPECT_EQ(reports, std::vector<bool>{true});

  gtk_window_unmaximize(w.get());
  ASSERT_TRUE(pumpUntil([&] { return !zoomed(w.get()) && sameRect(w.frame(), normal); }))
      << describe(w.frame());
  ASSERT_TRUE(testing::wmRoundTrip(w.get()));
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

struct resizeCase {
  // GoogleTest finds this by argument lookup and prints it for a failed case, in place of the raw
  // bytes of the struct.
  friend void PrintTo(const resizeCase& c, std::ostream* os) {
    *os << '"' << c.edge << '"' << (c.maximised ? " maximised" : "");
  }

  const char* edge;
  bool maximised;
  // How the frame changes while the pointer moves by (+60, +40).
  int dx, dy, dw, dh;
};

class ResizeTest : public WindowTest, public ::testing::WithParamInterface<resizeCase> {};

TEST_P(ResizeTest, FollowsThePointerFromTheEdge) {
  const resizeCase& c = GetParam();
  TestWindow w(800, 500);
  makeFrameless(w.get());
  showWindow(w.get());
  ASSERT_TRUE(placedAt(w, centred(800, 500)));
  ASSERT_TRUE(pumpUntil([&] { return windowInFront(w.get()); }));
  if (c.maximised) {
    gtk_window_maximize(w.get());
    ASSERT_TRUE(pumpUntil([&] { return sameRect(w.frame(), kWorkArea); }));
  }
  const GdkRectangle before = w.frame();

  const GdkRectangle want{before.x + c.dx, before.y + c.dy, before.width + c.dw,
                          before.height + c.dh};
  const bool changes = !sameRect(want, before);
  // The press lands well inside the window, so the edge can come only from the name passed to
  // resizeWindow. The later move to +260, +240 makes the (+60, +40) of the table.
  ASSERT_TRUE(w.press(before.x + 200, before.y + 200));
  resizeWindow(w.get(), c.edge);
  // The resize request must have been handled before the keyboard grab says anything, above all in
  // the cases that expect none.
  ASSERT_TRUE(testing::wmRoundTrip(w.get()));
  EXPECT_EQ(testing::wmMovingOrSizing(), changes);
  testing::pointerTo(before.x + 260, before.y + 240);
  // A hand lets go only after the window followed it.
  EXPECT_TRUE(pumpUntil([&] { return sameRect(w.frame(), want); })) << describe(w.frame());
  testing::primaryButton(false);
  ASSERT_TRUE(testing::wmRoundTrip(w.get()));
  EXPECT_FALSE(testing::wmMovingOrSizing());
  // Checked again after the release, which must neither snap the window back nor move it further.
  EXPECT_TRUE(sameRect(w.frame(), want)) << describe(w.frame());
  EXPECT_EQ(zoomed(w.get()), c.maximised);
}

// The side opposite the dragged one stays put: "nw" moves the origin by (60, 40) and shrinks 800 ×
// 500 to 740 × 460, so the bottom right corner keeps its place. Unknown names, upper case and a
// maximised window must change nothing.
INSTANTIATE_TEST_SUITE_P(
    Edges, ResizeTest,
    ::testing::Values(resizeCase{"se", false, 0, 0, 60, 40},
                      resizeCase{"nw", false, 60, 40, -60, -40},
                      resizeCase{"e", false, 0, 0, 60, 0}, resizeCase{"n", false, 0, 40, 0, -40},
                      resizeCase{"middle", false, 0, 0, 0, 0}, resizeCase{"", false, 0, 0, 0, 0},
                      resizeCase{"SE", false, 0, 0, 0, 0}, resizeCase{"se", true, 0, 0, 0, 0}),
    [](const auto& info) {
      // A parameter name may not be empty and must be unique, so the empty edge gets a word and
      // the suffix parts the two "se" cases. "SE" is renamed because it differs from "se" in case
      // only.
      std::string name = *info.param.edge ? info.param.edge : "empty";
      if (name == "SE") name = "upper_SE";
      return name + (info.param.maximised ? "_maximised" : "");
    });

}  // namespace
}  // namespace tolm::shell
