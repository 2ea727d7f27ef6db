// xshot: saves what the X display shows as a PNG. The run script uses it to
// let a user without a screen see the window on the virtual display.
//
//   xshot FILE.png
//
// The file is replaced atomically, so a viewer never reads half a picture.
#include <gdk/gdk.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xshot FILE.png\n");
    return 2;
  }
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "xshot: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (shot == nullptr) {
    std::fprintf(stderr, "xshot: cannot read the screen\n");
    return 1;
  }
  const std::string out = argv[1];
  const std::string part = out + ".part";
  GError* err = nullptr;
  const bool saved = gdk_pixbuf_save(shot, part.c_str(), "png", &err, nullptr);
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "xshot: %s\n", err->message);
    g_error_free(err);
    return 1;
  }
  if (std::rename(part.c_str(), out.c_str()) != 0) {
    std::perror("xshot");
    return 1;
  }
  return 0;
}
