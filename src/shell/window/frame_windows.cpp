#include <windows.h>
// After windows.h.
#include <dwmapi.h>

#include <array>
#include <utility>

#include "shell/window/window_windows.h"

namespace tolm::shell {
namespace {

// Newer than mingw's headers: the attribute numbers as the system defines them.
constexpr DWORD kCornerPreference = 33;
constexpr DWORD kBorderColor = 34;
constexpr DWORD kCornerRound = 2;
constexpr DWORD kFrameColor = 0x3a2825;  // COLORREF: blue 0x3a, green 0x28, red 0x25

}  // namespace

void makeFrameless(hwnd w) {
  const LONG_PTR style = ::GetWindowLongPtrW(w, GWL_STYLE);
  ::SetWindowLongPtrW(w, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_CAPTION));
  ::DwmSetWindowAttribute(w, kCornerPreference, &kCornerRound, sizeof kCornerRound);
  ::DwmSetWindowAttribute(w, kBorderColor, &kFrameColor, sizeof kFrameColor);
  ::SetWindowPos(w, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

bool zoomed(hwnd w) {
  return ::IsZoomed(w) != FALSE;
}

frameSize frameMetrics() {
  const int padded = ::GetSystemMetrics(SM_CXPADDEDBORDER);
  return {padded + ::GetSystemMetrics(SM_CXFRAME), padded + ::GetSystemMetrics(SM_CYFRAME)};
}

winRect frameFor(winRect proposed, bool maximized, frameSize frame) {
  if (!maximized) return proposed;
  return {proposed.L + frame.x, proposed.T + frame.y, proposed.R - frame.x, proposed.B - frame.y};
}

int hitTestFor(std::string_view edge) {
  static constexpr std::array<std::pair<std::string_view, int>, 8> codes = {{
      {"w", HTLEFT},
      {"e", HTRIGHT},
      {"n", HTTOP},
      {"nw", HTTOPLEFT},
      {"ne", HTTOPRIGHT},
      {"s", HTBOTTOM},
      {"sw", HTBOTTOMLEFT},
      {"se", HTBOTTOMRIGHT},
  }};
  for (const auto& [name, code] : codes) {
    if (name == edge) return code;
  }
  return 0;
}

void dragWindow(hwnd w) {
  ::ReleaseCapture();
  ::SendMessageW(w, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void resizeWindow(hwnd w, const std::string& edge) {
  const int code = hitTestFor(edge);
  if (code == 0 || zoomed(w)) return;
  ::ReleaseCapture();
  ::SendMessageW(w, WM_NCLBUTTONDOWN, static_cast<WPARAM>(code), 0);
}

}  // namespace tolm::shell
