#include <gtk/gtk.h>

#include <functional>

#include "base/pagefn.h"
#include "embedded/payload.h"
#include "shell/window/window.h"

namespace tolm::shell {
namespace {

// A page function that queues `action` for the UI thread and answers null at
// once: window-manager work must not run inside the page's call.
template <class... Ts, class F>
pageFn queued(uiHost& view, F action) {
  return typedPageFn<Ts...>([&view, action](Ts... args) -> result<json> {
    view.dispatch([action, args...] { action(args...); });
    return json(nullptr);
  });
}

}  // namespace

void installWindowControls(uiHost& view, GtkWindow* w) {
  // Every top document the window shows draws these controls.
  view.bind("tolmWinMin", queued(view, [w] { gtk_window_iconify(w); }), anyTopDocument());
  view.bind("tolmWinMax", queued(view, [w] {
              if (zoomed(w)) {
                gtk_window_unmaximize(w);
              } else {
                gtk_window_maximize(w);
              }
            }),
            anyTopDocument());
  view.bind("tolmWinClose", queued(view, [w] { closeWindow(w); }), anyTopDocument());
  view.bind("tolmWinDrag", queued(view, [w] { dragWindow(w); }), anyTopDocument());
  view.bind("tolmWinResize",
            queued<std::string>(view, [w](const std::string& edge) { resizeWindow(w, edge); }),
            anyTopDocument());
  if (auto script = embedded::entry(std::string(embedded::pagesPrefix) + "wincontrols.js")) {
    view.init(std::string(*script));
  }
}

}  // namespace tolm::shell
