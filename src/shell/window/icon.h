// The program's own icon, drawn from the SVG it carries (embedded/tolmbay.svg),
// for the window, the message boxes and the tray.
//
// Thread safety: UI thread only (GDK's pixbuf loaders).
#pragma once

#include <cstdint>
#include <vector>

struct _GdkPixbuf;
using GdkPixbuf = struct _GdkPixbuf;
struct _GtkWindow;
using GtkWindow = struct _GtkWindow;

namespace tolm::shell {

// The icon as a `size` × `size` RGBA image; a new reference, or nullptr when
// the build carries no icon or no SVG loader is installed.
GdkPixbuf* appIcon(int size);

// The icon for `w` and every later window of the program (message boxes).
void setAppIcon(GtkWindow* w);

// The icon at `size` as ARGB32 in network byte order, the form the tray
// protocol carries; empty when there is none.
std::vector<std::uint8_t> appIconArgb(int size);

}  // namespace tolm::shell
