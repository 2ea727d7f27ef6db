#include <gtk/gtk.h>

#include "shell/window/window.h"

namespace tolm::shell {

void sizeWindow(GtkWindow* w, winSize size) {
  gtk_window_resize(w, size.width, size.height);
}

winSize initialSize() {
  int workWidth = 0, workHeight = 0;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      workWidth = area.width;
      workHeight = area.height;
    }
  }
  // GDK works in logical pixels and applies the monitor's scale itself.
  return initialSize(96, workWidth, workHeight);
}

}  // namespace tolm::shell
