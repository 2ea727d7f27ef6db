#include <windows.h>

#include <string>

#include "platform/sys_windows.h"
#include "shell/host/webview2_loader.h"

namespace tolm::shell::wv2 {
namespace {

namespace sys = platform::sys;

// The stable runtime's product code in the Edge updater's records.
constexpr const wchar_t* kClientState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClients =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The export that the SDK's loader calls: (whether to use the runtime's
// own data folder rules, the runtime kind, the user data folder, the
// environment options, the handler).
using createFn = HRESULT(STDMETHODCALLTYPE*)(bool, int, LPCWSTR, IUnknown*, environmentDone*);

std::wstring readString(HKEY root, const wchar_t* key, const wchar_t* name) {
  HKEY k = nullptr;
  // The updater writes its records in the 32-bit view.
  if (::RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS) {
    return {};
  }
  DWORD type = 0, bytes = 0;
  std::wstring out;
  if (::RegQueryValueExW(k, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      type == REG_SZ && bytes >= sizeof(wchar_t)) {
    out.resize(bytes / sizeof(wchar_t));
    if (::RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(out.data()),
                           &bytes) != ERROR_SUCCESS) {
      out.clear();
    }
    out.resize(bytes / sizeof(wchar_t));
    while (!out.empty() && out.back() == L'\0') out.pop_back();
  }
  ::RegCloseKey(k);
  return out;
}

std::filesystem::path dllIn(const std::filesystem::path& folder) {
  return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

bool hasDll(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(dllIn(folder), ec);
}

}  // namespace

std::optional<std::filesystem::path> runtimeFolder() {
  if (auto fixed = sys::envPath(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); !fixed.empty()) {
    if (hasDll(fixed)) return fixed;
    return std::nullopt;  // a fixed runtime named but absent: never another one
  }
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (auto dir = readString(root, kClientState, L"EBWebView"); !dir.empty() && hasDll(dir)) {
      return std::filesystem::path(dir);
    }
    const std::wstring location = readString(root, kClients, L"location");
    const std::wstring version = readString(root, kClients, L"pv");
    if (!location.empty() && !version.empty() && version != L"0.0.0.0") {
      std::filesystem::path dir = std::filesystem::path(location) / version;
      if (hasDll(dir)) return dir;
    }
  }
  return std::nullopt;
}

status createEnvironment(const std::filesystem::path& userData, environmentDone* done) {
  const auto folder = runtimeFolder();
  if (!folder) return error("没有找到 WebView2 运行时");
  const std::filesystem::path dll = dllIn(*folder);
  // Kept loaded: the environment and everything made from it live in it.
  HMODULE lib = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (lib == nullptr) {
    return error("无法加载 " + sys::text(dll) + ": " + sys::errorText(::GetLastError()));
  }
  auto create = reinterpret_cast<createFn>(reinterpret_cast<void*>(
      ::GetProcAddress(lib, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) return error(sys::text(dll) + " 不是可用的 WebView2 运行时");
  const HRESULT hr = create(true, 0, userData.c_str(), nullptr, done);
  if (FAILED(hr))
    return error("WebView2 运行时拒绝启动: " + sys::errorText(static_cast<DWORD>(hr)));
  return {};
}

}  // namespace tolm::shell::wv2
