// Shared pieces of the Windows shell tests: a throw-away folder, a window of
// the test's own, and bounded waiting that keeps the test's messages flowing
// (a window of this thread answers other processes only while it pumps).
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tolm::winenv {

namespace fs = std::filesystem;

class tempDir {
 public:
  tempDir() {
    static std::atomic<int> n{0};
    path_ = fs::temp_directory_path() /
            (L"tolm-shell-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(++n));
    fs::create_directories(path_);
  }
  ~tempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Dispatches every message waiting for this thread.
inline void pump() {
  MSG m;
  while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
}

// Pumps until `done` holds or `limit` passes; true when it held. Wakes on
// every message (and at least every 20 ms to look again).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// A plain overlapped window of class `cls` (registered on first use), at
// `x`, `y`, 800 × 600, shown without activation unless `hidden`.
inline HWND testWindow(const wchar_t* cls, const wchar_t* title, int x, int y, bool hidden = false,
                       WNDPROC proc = ::DefWindowProcW) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  ::RegisterClassExW(&wc);
  HWND w = ::CreateWindowExW(0, cls, title, WS_OVERLAPPEDWINDOW, x, y, 800, 600, nullptr, nullptr,
                             wc.hInstance, nullptr);
  if (w != nullptr && !hidden) ::ShowWindow(w, SW_SHOWNOACTIVATE);
  return w;
}

}  // namespace tolm::winenv
