// The frameless main window on Windows: its frame, the five window-control
// bindings, the reveal, the first size and the message box.
//
// Thread safety: every function that takes a window runs on the UI thread,
// the thread that owns the window. frameFor() and hitTestFor() are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/host/uihost.h"
#include "shell/window/size.h"

struct HWND__;

namespace tolm::shell {

using hwnd = HWND__*;

// A window rectangle in screen pixels.
struct winRect {
  std::int32_t L = 0, T = 0, R = 0, B = 0;
  bool operator==(const winRect&) const = default;
};

// The frame thickness of a maximised window, horizontally and vertically.
struct frameSize {
  int x = 0, y = 0;
};

// Takes the caption away (the sizing border stays), asks the compositor for
// round corners and the border colour 0x3a2825, and lets the new frame take
// effect. Compositor refusals (older systems) are ignored.
void makeFrameless(hwnd w);

// Whether the window is maximised.
bool zoomed(hwnd w);

// SM_CXPADDEDBORDER + SM_CXFRAME across, SM_CXPADDEDBORDER + SM_CYFRAME down.
frameSize frameMetrics();

// The client area for WM_NCCALCSIZE: the whole proposed rectangle, or, when
// maximised, that rectangle shrunk by `frame` on every side so nothing spills
// over the screen's edges.
winRect frameFor(winRect proposed, bool maximized, frameSize frame);

// The hit-test code of an edge name ("w" 10 ... "se" 17); 0 for any other.
int hitTestFor(std::string_view edge);

// Lets the system move the window with the mouse (a caption press).
void dragWindow(hwnd w);

// Lets the system resize the window from `edge`. An unknown edge, or a
// maximised window, does nothing.
void resizeWindow(hwnd w, const std::string& edge);

// Registers tolmWinMin, tolmWinMax, tolmWinClose, tolmWinDrag and
// tolmWinResize on `view` and adds the window-controls script as an init
// script. Each binding queues its action and answers null at once; the
// close binding posts WM_CLOSE, so the window procedure decides what
// closing means.
// REQUIRES: `w` and `view` outlive every later document.
void installWindowControls(uiHost& view, hwnd w);

// The reveal: restore when minimised, centre in the work area (at 100, 100
// when it cannot be read), show, raise to the top and back, bring to the
// foreground; 300 ms later extend the frame 1 pixel into the client area,
// which gives the frameless window its shadow.
void showWindow(hwnd w);

// The first size for the system's DPI and the primary work area.
winSize initialSize();

// The MessageBox flags of a kind: its buttons and icon, and MB_TOPMOST.
unsigned msgBoxFlags(boxKind kind);

// A modal box with no owner, above every window, titled "Tolmbay". Fits
// msgBoxFn: true for OK and for the Yes of a question.
bool msgBox(const std::string& text, boxKind kind);

}  // namespace tolm::shell
