/*
 * Stores the autostart choice as the presence of one registry value: setAutostartIn writes or
 * deletes it, and autostartOnIn checks only that it exists as a string, not which command it
 * holds. An opened key is closed on each path, including the early return when the executable is
 * unknown.
 */
#include "shell/tray/autostart_windows.h"

#include <windows.h>

#include "platform/sys_windows.h"

namespace tolm::shell {
namespace {

namespace sys = platform::sys;

constexpr const wchar_t* kValue = L"TolmVPS";

}  // namespace

std::string autostartCommand(const std::filesystem::path& exe) {
  // The quotes keep a path with spaces together as one argument.
  return "\"" + sys::text(exe) + "\" -background";
}

bool autostartOnIn(const std::string& key) {
  HKEY k = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, sys::widen(key).c_str(), 0, KEY_QUERY_VALUE, &k) !=
      ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  // With no data buffer the call reports just the type and whether the value exists.
  const LSTATUS st = ::RegQueryValueExW(k, kValue, nullptr, &type, nullptr, nullptr);
  ::RegCloseKey(k);
  return st == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
}

bool autostartOn() {
  return autostartOnIn(kRunKey);
}

status setAutostartIn(bool on, const std::string& key, const result<std::filesystem::path>& exe) {
  HKEY k = nullptr;
  // Opens the key if it exists and creates it otherwise, also when switching off.
  LSTATUS st = ::RegCreateKeyExW(HKEY_CURRENT_USER, sys::widen(key).c_str(), 0, nullptr, 0,
                                 KEY_SET_VALUE, nullptr, &k, nullptr);
  if (st != ERROR_SUCCESS)
    return error("打开注册表失败: " + sys::errorText(static_cast<DWORD>(st)));
  if (on) {
    if (!exe) {
      ::RegCloseKey(k);
      return exe.err();
    }
    const std::wstring cmd = sys::widen(autostartCommand(*exe));
    // The size is in bytes and includes the terminating null: 10 characters give 22 bytes.
    st = ::RegSetValueExW(k, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(cmd.c_str()),
                          static_cast<DWORD>((cmd.size() + 1) * sizeof(wchar_t)));
  } else {
    st = ::RegDeleteValueW(k, kValue);
    if (st == ERROR_FILE_NOT_FOUND) st = ERROR_SUCCESS;
  }
  ::RegCloseKey(k);
  if (st != ERROR_SUCCESS)
    return error("写入注册表失败: " + sys::errorText(static_cast<DWORD>(st)));
  return {};
}

status setAutostart(bool on) {
  return setAutostartIn(on, kRunKey, platform::selfExecutable());
}

}  // namespace tolm::shell
