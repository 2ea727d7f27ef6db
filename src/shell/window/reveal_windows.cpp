#include <windows.h>
// After windows.h.
#include <dwmapi.h>

#include "shell/window/window_windows.h"

namespace tolm::shell {
namespace {

constexpr UINT_PTR kShadowTimer = 0x7401;

void CALLBACK extendFrame(HWND w, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(w, id);
  const MARGINS m = {1, 1, 1, 1};
  ::DwmExtendFrameIntoClientArea(w, &m);
}

bool workArea(RECT& out) {
  return ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &out, 0) != FALSE;
}

}  // namespace

void showWindow(hwnd w) {
  if (::IsIconic(w)) ::ShowWindow(w, SW_RESTORE);
  RECT r = {}, work = {};
  ::GetWindowRect(w, &r);
  int left = 100, top = 100;
  if (workArea(work)) {
    left = work.left + ((work.right - work.left) - (r.right - r.left)) / 2;
    top = work.top + ((work.bottom - work.top) - (r.bottom - r.top)) / 2;
  }
  ::SetWindowPos(w, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(w, SW_SHOW);
  ::SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ::SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetForegroundWindow(w);
  ::SetTimer(w, kShadowTimer, 300, extendFrame);
}

winSize initialSize() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  RECT work = {};
  if (!workArea(work)) return initialSize(dpi, 0, 0);
  return initialSize(dpi, work.right - work.left, work.bottom - work.top);
}

}  // namespace tolm::shell
