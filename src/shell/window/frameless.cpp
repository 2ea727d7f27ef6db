#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "shell/window/icon.h"
#include "shell/window/window.h"

namespace tolm::shell {
namespace {

// The last press of a pointer button on one of our windows, as GDK handed
// it on. The page asks for a drag or a resize only after its mousedown,
// which is this press; the window manager must start from it: from its
// place and with its time, not from wherever the pointer is by then.
struct pressRecord {
  GdkWindow* toplevel = nullptr;  // compared only, never used
  GdkDevice* device = nullptr;
  guint button = 0;
  guint32 time = 0;
  int x = 0, y = 0;
  bool down = false;
};
pressRecord lastPress;  // UI thread only

void recordPresses(GdkEvent* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE) {
    const GdkEventButton& b = event->button;
    GdkWindow* top = b.window ? gdk_window_get_toplevel(b.window) : nullptr;
    if (event->type == GDK_BUTTON_PRESS) {
      lastPress = {top,    gdk_event_get_device(event), b.button,
                   b.time, static_cast<int>(b.x_root),  static_cast<int>(b.y_root),
                   true};
    } else if (b.button == lastPress.button) {
      lastPress.down = false;
    }
  }
  gtk_main_do_event(event);
}

// The press that is still held on `w`, or nullptr: a page whose call came
// after the release gets no drag (it would follow a pointer with no button
// down).
const pressRecord* heldPress(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  if (g == nullptr || !lastPress.down || lastPress.toplevel != g || lastPress.device == nullptr) {
    return nullptr;
  }
  return &lastPress;
}

struct maxWatch {
  std::function<void(bool)> onMax;
  bool last = false;
};

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* watch = static_cast<maxWatch*>(data);
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
    const bool now = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (now != watch->last) {
      watch->last = now;
      watch->onMax(now);
    }
  }
  return FALSE;
}

}  // namespace

void makeFrameless(GtkWindow* w) {
  static bool recording = false;
  if (!std::exchange(recording, true)) gdk_event_handler_set(recordPresses, nullptr, nullptr);
  setAppIcon(w);
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, TRUE);
}

bool zoomed(GtkWindow* w) {
  return gtk_window_is_maximized(w);
}

void dragWindow(GtkWindow* w) {
  const pressRecord* p = heldPress(w);
  if (p == nullptr) return;
  gdk_window_begin_move_drag_for_device(gtk_widget_get_window(GTK_WIDGET(w)), p->device,
                                        static_cast<gint>(p->button), p->x, p->y, p->time);
}

void resizeWindow(GtkWindow* w, const std::string& edge) {
  static constexpr std::array<std::pair<std::string_view, GdkWindowEdge>, 8> edges{{
      {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
      {"n", GDK_WINDOW_EDGE_NORTH},
      {"ne", GDK_WINDOW_EDGE_NORTH_EAST},
      {"w", GDK_WINDOW_EDGE_WEST},
      {"e", GDK_WINDOW_EDGE_EAST},
      {"sw", GDK_WINDOW_EDGE_SOUTH_WEST},
      {"s", GDK_WINDOW_EDGE_SOUTH},
      {"se", GDK_WINDOW_EDGE_SOUTH_EAST},
  }};
  const auto* found =
      std::find_if(edges.begin(), edges.end(), [&](const auto& e) { return e.first == edge; });
  if (found == edges.end() || zoomed(w)) return;
  const pressRecord* p = heldPress(w);
  if (p == nullptr) return;
  gdk_window_begin_resize_drag_for_device(gtk_widget_get_window(GTK_WIDGET(w)), found->second,
                                          p->device, static_cast<gint>(p->button), p->x, p->y,
                                          p->time);
}

void watchMaximized(GtkWindow* w, std::function<void(bool)> onMax) {
  auto* watch = new maxWatch{std::move(onMax), zoomed(w)};
  g_signal_connect_data(
      w, "window-state-event", G_CALLBACK(onWindowState), watch,
      [](gpointer data, GClosure*) { delete static_cast<maxWatch*>(data); }, GConnectFlags{});
}

}  // namespace tolm::shell
