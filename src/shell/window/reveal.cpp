#include <gtk/gtk.h>

#include "shell/window/window.h"

namespace tolm::shell {
namespace {

// Set once the window had its reveal; until then it was never on screen.
constexpr char kRevealed[] = "tolm-revealed";

// Raise above everything and at once back to the normal order, then take the
// focus, so the window comes to the front even where the window manager
// holds back a plain raise.
void raiseAndFocus(GtkWindow* w) {
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_keep_above(w, FALSE);
  gtk_window_present(w);
}

void centre(GtkWindow* w) {
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  int x = 100, y = 100;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    x = area.x + (area.width - width) / 2;
    y = area.y + (area.height - height) / 2;
  }
  gtk_window_move(w, x, y);
}

}  // namespace

void showWindow(GtkWindow* w) {
  gtk_window_deiconify(w);
  centre(w);
  gtk_widget_show(GTK_WIDGET(w));
  raiseAndFocus(w);
  g_object_set_data(G_OBJECT(w), kRevealed, GINT_TO_POINTER(1));
}

void showMinimized(GtkWindow* w) {
  centre(w);
  // Asked before the map, the window manager maps it minimised.
  gtk_window_iconify(w);
  gtk_window_set_focus_on_map(w, FALSE);
  gtk_widget_show(GTK_WIDGET(w));
  gtk_window_set_focus_on_map(w, TRUE);
  g_object_set_data(G_OBJECT(w), kRevealed, GINT_TO_POINTER(1));
}

void bringUp(GtkWindow* w) {
  if (g_object_get_data(G_OBJECT(w), kRevealed) == nullptr) {
    showWindow(w);
    return;
  }
  gtk_window_deiconify(w);
  gtk_widget_show(GTK_WIDGET(w));
  raiseAndFocus(w);
}

void hideWindow(GtkWindow* w) {
  gtk_widget_hide(GTK_WIDGET(w));
}

void minimizeWindow(GtkWindow* w) {
  gtk_window_iconify(w);
}

void closeWindow(GtkWindow* w) {
  gtk_window_close(w);
}

bool windowShown(GtkWindow* w) {
  return gtk_widget_get_visible(GTK_WIDGET(w));
}

bool windowMinimized(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g != nullptr && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool windowInFront(GtkWindow* w) {
  return windowShown(w) && !windowMinimized(w) && gtk_window_is_active(w);
}

}  // namespace tolm::shell
