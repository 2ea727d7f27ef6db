#include "platform/platform.h"
#include "platform/sys_windows.h"

namespace tolm::platform {

std::string getEnv(const char* name) {
  return sys::narrow(sys::envPath(sys::widen(name).c_str()).native());
}

fs::path homeDir() {
  return sys::envPath(L"USERPROFILE");
}

// The variable's value is joined as it is; unset gives the relative folder.
fs::path dataDir() {
  return sys::envPath(L"LOCALAPPDATA") / L"TolmVPS";
}

fs::path configHome() {
  return sys::envPath(L"APPDATA");
}

result<fs::path> selfExecutable() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return error("找不到程序自己的路径：" + sys::errorText(::GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

fs::path chromeUserDataDir() {
  if (auto v = sys::envPath(L"TOLM_CHROME_USER_DATA"); !v.empty()) return v;
  return sys::envPath(L"LOCALAPPDATA") / L"Google" / L"Chrome" / L"User Data";
}

}  // namespace tolm::platform
