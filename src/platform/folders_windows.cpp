#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/platform.h"
#include "platform/sys_windows.h"

namespace tolm::platform {

std::string getEnv(const char* name) {
  return sys::narrow(sys::envPath(sys::widen(name).c_str()).native());
}

fs::path homeDir() {
  return sys::envPath(L"USERPROFILE");
}

namespace {

// $LOCALAPPDATA, or the system's own answer when it is unset (a program
// started with a bare environment): never a folder relative to where we run.
fs::path localAppData() {
  if (auto v = sys::envPath(L"LOCALAPPDATA"); !v.empty()) return v;
  wchar_t* p = nullptr;
  fs::path out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &p))) out = p;
  ::CoTaskMemFree(p);
  return out;
}

}  // namespace

fs::path dataDir() {
  return localAppData() / L"TolmVPS";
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
  return localAppData() / L"Google" / L"Chrome" / L"User Data";
}

}  // namespace tolm::platform
