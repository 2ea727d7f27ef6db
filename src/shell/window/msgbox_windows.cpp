#include <windows.h>

#include "platform/sys_windows.h"
#include "shell/window/window_windows.h"

namespace tolm::shell {

unsigned msgBoxFlags(boxKind kind) {
  switch (kind) {
    case boxKind::info:
      return MB_OK | MB_ICONINFORMATION | MB_TOPMOST;
    case boxKind::question:
      return MB_YESNO | MB_ICONQUESTION | MB_TOPMOST;
    case boxKind::error:
      break;
  }
  return MB_OK | MB_ICONERROR | MB_TOPMOST;
}

bool msgBox(const std::string& text, boxKind kind) {
  const int pressed =
      ::MessageBoxW(nullptr, platform::sys::widen(text).c_str(), L"Tolmbay", msgBoxFlags(kind));
  // Only a Yes consents to a question; closing the box is a No.
  return kind == boxKind::question ? pressed == IDYES : pressed == IDOK;
}

}  // namespace tolm::shell
