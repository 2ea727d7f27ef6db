#include <windows.h>

#include "platform/autostart.h"
#include "platform/platform.h"
#include "platform/sys_windows.h"

namespace tolm::platform {

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValue[] = L"TolmVPS";

error regError(const char* op, LSTATUS rc) {
  return error(std::string(op) + " HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run: " +
               sys::errorText(static_cast<DWORD>(rc)));
}

}  // namespace

std::wstring autostartCommand(const std::filesystem::path& exe) {
  return L"\"" + exe.native() + L"\" -background";
}

bool autostartOn() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  LSTATUS rc = ::RegQueryValueExW(key, kValue, nullptr, &type, nullptr, nullptr);
  ::RegCloseKey(key);
  return rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
}

status setAutostart(bool on) {
  HKEY key = nullptr;
  LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                 nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return regError("open", rc);
  status out;
  if (on) {
    auto exe = selfExecutable();
    if (!exe) {
      out = exe.err();
    } else {
      const std::wstring v = autostartCommand(*exe);
      rc = ::RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                            static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
      if (rc != ERROR_SUCCESS) out = regError("write", rc);
    }
  } else {
    rc = ::RegDeleteValueW(key, kValue);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) out = regError("delete", rc);
  }
  ::RegCloseKey(key);
  return out;
}

}  // namespace tolm::platform
