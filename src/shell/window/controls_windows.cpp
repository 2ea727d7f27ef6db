#include <windows.h>

#include "base/pagefn.h"
#include "embedded/payload.h"
#include "platform/texts.h"
#include "shell/window/window_windows.h"

namespace tolm::shell {
namespace {

// A page function that queues `action` for the UI thread and answers null at
// once: moving and sizing run modal loops that must not run inside the call.
template <class... Ts, class F>
pageFn queued(uiHost& view, F action) {
  return typedPageFn<Ts...>([&view, action](Ts... args) -> result<json> {
    view.dispatch([action, args...] { action(args...); });
    return json(nullptr);
  });
}

}  // namespace

void installWindowControls(uiHost& view, hwnd w) {
  // Every top document the window shows draws these controls.
  view.bind("tolmWinMin", queued(view, [w] { ::ShowWindow(w, SW_MINIMIZE); }), anyTopDocument());
  view.bind("tolmWinMax",
            queued(view, [w] { ::ShowWindow(w, zoomed(w) ? SW_RESTORE : SW_MAXIMIZE); }),
            anyTopDocument());
  view.bind("tolmWinClose", queued(view, [w] { ::PostMessageW(w, WM_CLOSE, 0, 0); }),
            anyTopDocument());
  view.bind("tolmWinDrag", queued(view, [w] { dragWindow(w); }), anyTopDocument());
  view.bind("tolmWinResize",
            queued<std::string>(view, [w](const std::string& edge) { resizeWindow(w, edge); }),
            anyTopDocument());
  // Every page of the window may name the system; it does so in this
  // edition's words.
  view.init(platform::pageTextsScript());
  if (auto script = embedded::entry(std::string(embedded::pagesPrefix) + "wincontrols.js")) {
    view.init(std::string(*script));
  }
}

}  // namespace tolm::shell
