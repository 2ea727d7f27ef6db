#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>

#include "shell/window/window.h"

namespace tolm::shell {

winSize initialSize(int dpi, int workWidth, int workHeight) {
  const std::int64_t scale = dpi <= 0 ? 96 : dpi;
  std::int64_t w = 1440 * scale / 96;
  std::int64_t h = 900 * scale / 96;
  if (workWidth > 0 && workHeight > 0) {
    w = std::min<std::int64_t>(w, std::int64_t{workWidth} * 92 / 100);
    h = std::min<std::int64_t>(h, std::int64_t{workHeight} * 92 / 100);
  }
  return {static_cast<int>(std::min<std::int64_t>(w, INT32_MAX)),
          static_cast<int>(std::min<std::int64_t>(h, INT32_MAX))};
}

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
