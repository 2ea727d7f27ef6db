#include <windows.h>

#include "platform/sys_windows.h"
#include "shell/window/window_windows.h"

namespace tolm::shell {

bool msgBox(const std::string& text, boxKind kind) {
  UINT flags = MB_OK | MB_ICONERROR;
  if (kind == boxKind::info) flags = MB_OK | MB_ICONINFORMATION;
  if (kind == boxKind::question) flags = MB_YESNO | MB_ICONQUESTION;
  const int pressed = ::MessageBoxW(nullptr, platform::sys::widen(text).c_str(), L"Tolmbay",
                                    flags | MB_TOPMOST);
  // Only a Yes consents to a question; closing the box is a No.
  return kind == boxKind::question ? pressed == IDYES : pressed == IDOK;
}

}  // namespace tolm::shell
