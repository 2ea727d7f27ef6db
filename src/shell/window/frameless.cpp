#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "shell/window/icon.h"
#include "shell/window/window.h"

namespace tolm::shell {
namespace {

// The pointer of the window's seat and where it is on screen now.
struct pointerAt {
  GdkDevice* device = nullptr;
  int x = 0, y = 0;
};

bool pointerOf(GtkWindow* w, pointerAt& out) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  out.device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (out.device == nullptr) return false;
  gdk_device_get_position(out.device, nullptr, &out.x, &out.y);
  return true;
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
  setAppIcon(w);
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, TRUE);
}

bool zoomed(GtkWindow* w) {
  return gtk_window_is_maximized(w);
}

void dragWindow(GtkWindow* w) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(w));
  pointerAt p;
  if (gdkWindow == nullptr || !pointerOf(w, p)) return;
  // The page saw the press already; there is no current event to take the
  // time from, so the window manager takes its own.
  gdk_window_begin_move_drag_for_device(gdkWindow, p.device, GDK_BUTTON_PRIMARY, p.x, p.y,
                                        GDK_CURRENT_TIME);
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
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(w));
  pointerAt p;
  if (gdkWindow == nullptr || !pointerOf(w, p)) return;
  gdk_window_begin_resize_drag_for_device(gdkWindow, found->second, p.device, GDK_BUTTON_PRIMARY,
                                          p.x, p.y, GDK_CURRENT_TIME);
}

void watchMaximized(GtkWindow* w, std::function<void(bool)> onMax) {
  auto* watch = new maxWatch{std::move(onMax), zoomed(w)};
  g_signal_connect_data(
      w, "window-state-event", G_CALLBACK(onWindowState), watch,
      [](gpointer data, GClosure*) { delete static_cast<maxWatch*>(data); }, GConnectFlags{});
}

}  // namespace tolm::shell
