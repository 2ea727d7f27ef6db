// A desktop for the window tests: a private Xvfb with openbox as its window
// manager, GTK opened on it, and a throw-away home for both. Openbox keeps
// margins off every edge, so the work area differs from the screen and a
// window centred on the screen is told apart from one centred in the work
// area.
//
// GTK opens one display per process, so the desktop is made once per process
// (ctest runs every case in a process of its own) and lives until it ends.
#pragma once

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>

namespace tolm::testing {

// The screen and the work area that openbox leaves inside it.
inline constexpr GdkRectangle kScreen{0, 0, 1600, 1000};
inline constexpr GdkRectangle kWorkArea{50, 30, 1540, 950};

// Starts the desktop on first use; empty when it is up, else why not.
const std::string& desktopError();

// Runs GTK's main context until `pred` holds; false when `bound` passes first.
bool pumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds bound = std::chrono::seconds(20));

// A toplevel like the web view's before the reveal: realized, not mapped,
// with the given default size. Destroyed with the object.
class TestWindow {
 public:
  TestWindow(int width, int height);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  GtkWindow* get() const { return window_; }
  // The frame's place and size on screen as the X server has it now.
  GdkRectangle frame() const;
  GdkWindowState state() const;
  // Moves the real pointer to (x, y) on screen and presses the primary
  // button there; true once the window has the press, as a page has its
  // mousedown before it asks for a drag.
  bool press(int x, int y);

 private:
  GtkWindow* window_;
  int presses_ = 0;
};

bool sameRect(const GdkRectangle& a, const GdkRectangle& b);
std::string describe(const GdkRectangle& r);

// Whether the window manager lists `state` (e.g. "_NET_WM_STATE_ABOVE") in
// the window's _NET_WM_STATE now.
bool wmState(GtkWidget* w, const char* state);

// Waits until the window manager has handled every request sent before:
// a keep-above round trip, which openbox answers in order.
bool wmRoundTrip(GtkWindow* w);

// Whether the window manager is moving or resizing a window now: openbox
// holds the keyboard for the length of it, and nothing else here grabs it.
bool wmMovingOrSizing();

// The real pointer, through XTest: to a screen position, and the primary
// button down or up.
void pointerTo(int x, int y);
void primaryButton(bool down);

}  // namespace tolm::testing
