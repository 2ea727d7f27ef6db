#include "shell/window/icon.h"

#include <gtk/gtk.h>

#include "embedded/payload.h"

namespace tolm::shell {

GdkPixbuf* appIcon(int size) {
  const auto svg = embedded::entry(embedded::iconEntry);
  if (!svg || size <= 0) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (loader == nullptr) return nullptr;
  gdk_pixbuf_loader_set_size(loader, size, size);
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* drawn = gdk_pixbuf_loader_get_pixbuf(loader)) {
      icon = gdk_pixbuf_get_has_alpha(drawn) ? GDK_PIXBUF(g_object_ref(drawn))
                                             : gdk_pixbuf_add_alpha(drawn, FALSE, 0, 0, 0);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

void setAppIcon(GtkWindow* w) {
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    if (GdkPixbuf* p = appIcon(size)) icons = g_list_append(icons, p);
  }
  if (icons == nullptr) return;
  gtk_window_set_default_icon_list(icons);
  gtk_window_set_icon_list(w, icons);
  g_list_free_full(icons, g_object_unref);
}

std::vector<std::uint8_t> appIconArgb(int size) {
  std::vector<std::uint8_t> out;
  GdkPixbuf* p = appIcon(size);
  if (p == nullptr) return out;
  const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
  const int stride = gdk_pixbuf_get_rowstride(p);
  const guchar* px = gdk_pixbuf_read_pixels(p);
  out.reserve(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* rgba = px + y * stride + x * 4;
      out.insert(out.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
    }
  }
  g_object_unref(p);
  return out;
}

}  // namespace tolm::shell
