// The frameless main window: its styling, the five window-control bindings of
// the pages, the maximised state, the reveal and the first size.
//
// Thread safety: every function that takes a GtkWindow runs on the UI thread
// (the thread of the GTK main loop). initialSize(int, int, int) is pure and
// callable from anywhere.
#pragma once

#include <functional>
#include <string>

#include "shell/host/uihost.h"
#include "shell/window/size.h"

struct _GtkWindow;
using GtkWindow = struct _GtkWindow;

namespace tolm::shell {

// Takes the system title bar away; the window stays resizable and carries
// the program's own icon (icon.h).
void makeFrameless(GtkWindow* w);

// Whether the window is maximised.
bool zoomed(GtkWindow* w);

// Starts a window-manager move from the pointer press that began it (the
// page's mousedown): from the press's place and with its time, however far
// the pointer went before the page's call arrived. Without a press on `w`
// that is still held, nothing happens. Needs makeFrameless first, which
// starts keeping the presses.
void dragWindow(GtkWindow* w);

// Starts a window-manager resize from `edge` ("n", "s", "e", "w", "nw",
// "ne", "sw" or "se") the same way. An unknown edge, a maximised window, or
// no held press does nothing.
void resizeWindow(GtkWindow* w, const std::string& edge);

// Registers tolmWinMin, tolmWinMax, tolmWinClose, tolmWinDrag and
// tolmWinResize on `view` and adds the window-controls script as an init
// script, after the pages' system texts (window.tolmText, platform/texts.h). Each binding queues its action through view.dispatch and answers
// null at once. The close binding asks GTK to close the window, so the
// window's delete-event decides what closing means.
// REQUIRES: `w` and `view` outlive every later document.
void installWindowControls(uiHost& view, GtkWindow* w);

// Calls `onMax` with the new state each time the window becomes maximised or
// stops being maximised; once per change, never for an unchanged state.
// REQUIRES: `onMax` is callable for as long as the window lives.
void watchMaximized(GtkWindow* w, std::function<void(bool)> onMax);

// The reveal: deiconify, centre in the primary monitor's work area (at
// 100, 100 when there is none), show, raise and focus.
void showWindow(GtkWindow* w);

// The reveal of a background start where no tray shows the program: centred
// as showWindow does, but minimised and without the focus, so the window is
// in reach without coming in the way.
void showMinimized(GtkWindow* w);

// Brings the window up from the tray: a window never revealed gets the
// reveal; any other is deiconified, shown, raised and focused.
void bringUp(GtkWindow* w);

// Whether the window is shown: from a show to the next hide, minimised or
// not (a window hidden to the tray is not shown).
bool windowShown(GtkWindow* w);

// Hides the window; it lives on in the tray.
void hideWindow(GtkWindow* w);

// Minimises the window: where no tray shows the program, it stays in reach.
void minimizeWindow(GtkWindow* w);

// Asks to close the window as its close button does, so the window's
// delete-event decides what closing means.
void closeWindow(GtkWindow* w);

// Whether the window manager has the window minimised.
bool windowMinimized(GtkWindow* w);

// Whether the window is shown, not minimised, and the active window.
bool windowInFront(GtkWindow* w);

// Ends the program the orderly way when the session rather than the user
// ends it. SIGTERM, SIGHUP and SIGINT call `onEnd` on the UI thread from the
// main loop, as the tray's quit does. A lost display connection leaves no
// loop to return to: `onLost` runs at once on the UI thread, and then the
// process ends with status 0.
// REQUIRES: called once, on the UI thread, after the display is open; both
// functions stay callable for the life of the process.
void onSessionEnd(std::function<void()> onEnd, std::function<void()> onLost);

// Gives the window `size`, before it is first shown.
void sizeWindow(GtkWindow* w, winSize size);

// The first size for the primary monitor, in GTK's logical pixels (GTK
// applies the monitor's scale itself).
winSize initialSize();

}  // namespace tolm::shell
