/*
 * Builds a private desktop for the window tests, a virtual X server with openbox on it, and opens
 * GTK there. desktopError() starts it on the first call and has to succeed before the other
 * helpers are used; later calls return the same outcome. Input goes in through XTest, and state is
 * read back through GDK or straight from the X server. Because the server and openbox work
 * asynchronously, waiting goes through pumpUntil, which runs the GTK loop until a condition holds
 * or time runs out.
 */
#include "desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "fixtures/process.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "fixtures/xvfb.h"

namespace tolm::testing {
namespace {

// The margins make the work area differ from the screen on every side: it starts at 50,30 and is
// 60 narrower and 50 shorter. kWorkArea has to agree with them, or wmReady stays false and the
// start times out.
constexpr char kOpenboxConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>30</top><bottom>20</bottom><left>50</left><right>10</right></margins>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
</openbox_config>
)";

// Whether the root window carries `name` with at least `values` longs, and
// their first values when it does.
bool rootLongs(Display* d, const char* name, std::vector<long>& out) {
  Atom prop = XInternAtom(d, name, False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  out.clear();
  // A property that does not exist still returns Success, only without data, so both are checked.
  if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 64, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return false;
  }
  const long* values = reinterpret_cast<const long*>(data);
  // Xlib delivers 32-bit items as an array of long, even where long has 64 bits, so the count is
  // in longs. Data of another format leaves the list empty and counts as absent.
  out.assign(values, values + (format == 32 ? count : 0));
  XFree(data);
  return !out.empty();
}

// The window manager is up once it names itself on the root window and has
// published the work area with its margins.
bool wmReady(Display* d) {
  std::vector<long> check, area;
  // The work area is x, y, width and height per desktop, and the first four are compared.
  // Comparing values, not mere presence, rejects an area published without the margins.
  return rootLongs(d, "_NET_SUPPORTING_WM_CHECK", check) && rootLongs(d, "_NET_WORKAREA", area) &&
         area.size() >= 4 && area[0] == kWorkArea.x && area[1] == kWorkArea.y &&
         area[2] == kWorkArea.width && area[3] == kWorkArea.height;
}

// Waits for root-window property changes until the window manager is ready.
bool waitForWm(const std::string& display, std::chrono::milliseconds bound) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
  const auto until = std::chrono::steady_clock::now() + bound;
  bool ready = wmReady(d);
  while (!ready) {
    // Worked out anew on each turn, so a run of unrelated property changes cannot stretch the wait
    // past the bound.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
    // The events only serve to wake the poll; they are dropped and the properties are read again.
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
    }
    ready = wmReady(d);
  }
  XCloseDisplay(d);
  return ready;
}

// Brings the parts up in the order they depend on each other: environment, X server, openbox, GTK.
// The first step to fail leaves its reason in error and the rest is skipped, so wm may never have
// been started.
struct desktop {
  TempDir home{"tolm-window-home-"};
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::unique_ptr<Xvfb> xvfb;
  Child wm;
  std::string error;

  desktop() {
    const auto dir = [&](const char* name) {
      const auto p = home / name;
      std::filesystem::create_directories(p);
      return p.string();
    };
    // Neither GTK nor openbox reads or writes the real home.
    for (auto [name, value] : {std::pair{"HOME", dir("home")},
                               {"XDG_CONFIG_HOME", dir("config")},
                               {"XDG_CACHE_HOME", dir("cache")},
                               {"XDG_DATA_HOME", dir("data")},
                               {"XDG_RUNTIME_DIR", dir("run")},
                               {"GDK_BACKEND", std::string("x11")},
                               {"GSETTINGS_BACKEND", std::string("memory")},
                               {"NO_AT_BRIDGE", std::string("1")}}) {
      // Set before openbox starts, which inherits the values, and before GTK is initialised.
      env.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    xvfb = std::make_unique<Xvfb>(kScreen.width, kScreen.height);
    if (!xvfb->ready()) {
      error = xvfb->error();
      return;
    }
    const auto rc = home / "rc.xml";
    writeFile(rc, kOpenboxConfig);
    wm = Child({"/usr/bin/openbox", "--sm-disable", "--config-file", rc.string()},
               ChildOptions{.log = home / "openbox.log"});
    if (!wm.started()) {
      error = "openbox did not start: " + wm.startError();
      return;
    }
    // GTK asks once whether a window manager runs and keeps the answer for a
    // while, so it opens the display only once openbox is up.
    if (!waitForWm(xvfb->display(), std::chrono::seconds(30))) {
      error = "openbox did not come up: " + wm.log();
      return;
    }
    if (!gtk_init_check(nullptr, nullptr)) error = "GTK cannot open " + xvfb->display();
  }
};

// GDK has a default display only after desktopError() has succeeded, so nothing built on this may
// run earlier.
Display* xDisplay() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

desktop* theDesktop = nullptr;

// GTK cannot be closed and opened again, so the desktop is never destroyed;
// its folders still go with the process.
void removeDesktopFolders() {
  std::error_code ec;
  // The error_code form keeps a folder that cannot be removed from throwing out of an exit
  // handler, which would terminate the process.
  std::filesystem::remove_all(theDesktop->home.path(), ec);
  if (theDesktop->xvfb) std::filesystem::remove_all(theDesktop->xvfb->folder(), ec);
}

}  // namespace

const std::string& desktopError() {
  if (theDesktop == nullptr) {
    // The pointer is set even when the start fails, so a failed start is not tried again and later
    // tests get the same message at once.
    theDesktop = new desktop();
    std::atexit(removeDesktopFolders);
  }
  return theDesktop->error;
}

bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // Some conditions are the X server's state rather than an event of GTK's;
  // a short tick makes the loop look again.
  const guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = pred();
  while (!held && std::chrono::steady_clock::now() < until) {
    // TRUE lets the loop sleep until some source is ready; the tick ends that sleep, so the
    // deadline is noticed even when no event comes.
    g_main_context_iteration(nullptr, TRUE);
    held = pred();
  }
  g_source_remove(tick);
  return held;
}

TestWindow::TestWindow(int width, int height)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
  gtk_window_set_title(window_, "Tolmbay");
  gtk_window_set_default_size(window_, width, height);
  gtk_widget_add_events(GTK_WIDGET(window_), GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) {
                     ++*static_cast<int*>(n);
                     return gboolean{FALSE};
                   }),
                   &presses_);
  // Realising creates the GdkWindow without showing it, so frame() and state() can be asked before
  // the window is mapped.
  gtk_widget_realize(GTK_WIDGET(window_));
}

TestWindow::~TestWindow() {
  gtk_widget_destroy(GTK_WIDGET(window_));
  // Handles what the destruction left in the queue, so it does not spill into the next test.
  pumpUntil([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
}

GdkRectangle TestWindow::frame() const {
  GdkRectangle r{};
  if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window_)))
    gdk_window_get_frame_extents(g, &r);
  return r;
}

GdkWindowState TestWindow::state() const {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window_));
  return g ? gdk_window_get_state(g) : GdkWindowState{};
}

bool TestWindow::press(int x, int y) {
  // Waiting for a rise above the earlier count keeps an old press from passing as this one. The
  // button is still down on return, and the caller releases it.
  const int before = presses_;
  pointerTo(x, y);
  primaryButton(true);
  return pumpUntil([&] { return presses_ > before; });
}

bool sameRect(const GdkRectangle& a, const GdkRectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::string describe(const GdkRectangle& r) {
  std::ostringstream s;
  s << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
  return s.str();
}

// Asks the X server rather than GDK's stored state, so the answer is what the window manager has
// written on the window.
bool wmState(GtkWidget* w, const char* state) {
  GdkWindow* g = gtk_widget_get_window(w);
  if (g == nullptr) return false;
  Display* d = xDisplay();
  const Atom want = XInternAtom(d, state, False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, gdk_x11_window_get_xid(g), XInternAtom(d, "_NET_WM_STATE", False), 0,
                         64, False, XA_ATOM, &type, &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return false;
  }
  const Atom* atoms = reinterpret_cast<const Atom*>(data);
  const bool found = format == 32 && std::find(atoms, atoms + count, want) != atoms + count;
  XFree(data);
  return found;
}

// Requests from one client are handled in the order sent, so once "above" has come and gone, the
// window manager has also received whatever was sent before it. This suits only windows not meant
// to stay above, since the state ends switched off.
bool wmRoundTrip(GtkWindow* w) {
  const auto above = [w] { return wmState(GTK_WIDGET(w), "_NET_WM_STATE_ABOVE"); };
  gtk_window_set_keep_above(w, TRUE);
  if (!pumpUntil(above)) return false;
  gtk_window_set_keep_above(w, FALSE);
  return pumpUntil([&] { return !above(); });
}

bool wmMovingOrSizing() {
  Display* d = xDisplay();
  // Openbox holds the keyboard while it moves or resizes a window, and X then refuses the grab to
  // other clients. A grab that succeeds is released at once, so the probe leaves nothing held.
  const int r =
      XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (r == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
  XSync(d, False);
  return r == AlreadyGrabbed;
}

void pointerTo(int x, int y) {
  XTestFakeMotionEvent(xDisplay(), DefaultScreen(xDisplay()), x, y, CurrentTime);
  // XSync waits until the server has processed the event, not until a window has reacted to it, so
  // callers still have to pump.
  XSync(xDisplay(), False);
}

void primaryButton(bool down) {
  XTestFakeButtonEvent(xDisplay(), 1, down ? True : False, CurrentTime);
  XSync(xDisplay(), False);
}

}  // namespace tolm::testing
