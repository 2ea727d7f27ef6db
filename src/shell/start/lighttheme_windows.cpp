/*
 * Reads the current user's app theme setting from the registry; a missing value or one that is not
 * a DWORD gives nullopt.
 */
#include <windows.h>

#include "shell/start/background.h"

namespace tolm::shell {

std::optional<bool> systemPrefersLight() {
  DWORD value = 0, size = sizeof value;
  if (::RegGetValueW(
          HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value == 1;
}

}  // namespace tolm::shell
