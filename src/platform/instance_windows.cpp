// The single-instance lock on Windows: the session's named mutex
// "Local\TolmVPS-Desktop" for the data folder (another folder, as tests use,
// gets a name of its own with a hash of the folder). A later start finds the first one's window by its
// class "webview" and title "Tolmbay" and brings it forward itself, so the
// first instance is never called (onShow's function does not run here).
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <system_error>

#include "platform/instance.h"
#include "platform/platform.h"
#include "platform/sys_windows.h"

namespace tolm::platform {

struct singleInstance::impl {
  sys::handle mutex;
  bool other = false;
};

namespace {

// The mutex of one data folder.
std::wstring mutexName(const std::filesystem::path& dir) {
  const std::wstring base = L"Local\\TolmVPS-Desktop";
  std::error_code ec;
  if (std::filesystem::equivalent(dir, dataDir(), ec)) return base;
  // FNV-1a of the absolute path, case-blind like the file system.
  std::uint64_t h = 14695981039346656037ull;
  const std::filesystem::path full = std::filesystem::absolute(dir, ec);
  for (wchar_t c : full.native()) {
    h = (h ^ static_cast<std::uint64_t>(std::towlower(c))) * 1099511628211ull;
  }
  wchar_t hex[17];
  std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(h));
  return base + L"-" + hex;
}

// Restores (which also shows a hidden window) and brings it to the front.
void bringForward() {
  HWND w = ::FindWindowW(L"webview", L"Tolmbay");
  if (!w) return;
  ::ShowWindow(w, SW_RESTORE);
  ::SetForegroundWindow(w);
}

}  // namespace

result<std::unique_ptr<singleInstance>> singleInstance::claim(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return error("mkdir " + sys::text(dir) + ": " + ec.message());
  auto i = std::make_unique<impl>();
  i->mutex.reset(::CreateMutexW(nullptr, FALSE, mutexName(dir).c_str()));
  if (!i->mutex) return error("CreateMutex: " + sys::errorText(::GetLastError()));
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    i->mutex.reset();
    i->other = true;
    bringForward();
  }
  return std::unique_ptr<singleInstance>(new singleInstance(std::move(i)));
}

singleInstance::singleInstance(std::unique_ptr<impl> i) : impl_(std::move(i)) {}
singleInstance::~singleInstance() = default;

bool singleInstance::other() const {
  return impl_->other;
}

void singleInstance::onShow(std::function<void()>) {}

result<std::filesystem::path> singleInstance::socketPath(const std::filesystem::path&) {
  return error("no socket on Windows: the lock is the named mutex Local\\TolmVPS-Desktop");
}

}  // namespace tolm::platform
