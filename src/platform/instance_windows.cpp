// The single-instance lock on Windows: the session's named mutex
// "Local\TolmVPS-Desktop". A later start finds the first one's window by its
// class "webview" and title "Tolmbay" and brings it forward itself, so the
// first instance is never called (onShow's function does not run here).
#include <windows.h>

#include <system_error>

#include "platform/instance.h"
#include "platform/sys_windows.h"

namespace tolm::platform {

struct singleInstance::impl {
  sys::handle mutex;
  bool other = false;
};

namespace {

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
  i->mutex.reset(::CreateMutexW(nullptr, FALSE, L"Local\\TolmVPS-Desktop"));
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
