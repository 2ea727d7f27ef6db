// Small pieces shared by the Windows files of the platform layer. Texts of
// the program are UTF-8; Windows takes UTF-16, so every path and argument
// goes through widen() or fs::path's own wide form, never the ANSI one.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/platform.h"

namespace tolm::platform::sys {

inline std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

// A path as UTF-8 text, for messages.
inline std::string text(const fs::path& p) {
  return narrow(p.native());
}

// The system's own words for an error code, without the trailing line end.
inline std::string errorText(DWORD err) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n ? std::wstring(buf, n) : L"error " + std::to_wstring(err);
  if (buf) ::LocalFree(buf);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' ||
                        w.back() == L'.')) {
    w.pop_back();
  }
  return narrow(w);
}

inline bool isNotFound(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

// "open C:\a\b: The system cannot find the file specified", tagged kNotFound
// for a missing file or folder.
inline error winError(std::string_view op, const fs::path& path, DWORD err) {
  std::string msg = std::string(op) + " " + text(path) + ": " + errorText(err);
  return isNotFound(err) ? error::coded(std::string(kNotFound), std::move(msg))
                         : error(std::move(msg));
}

// Owns one kernel handle; both NULL and INVALID_HANDLE_VALUE mean none.
class handle {
 public:
  handle() = default;
  explicit handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  handle(handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  handle& operator=(handle&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, nullptr));
    return *this;
  }
  ~handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (h_) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// An environment variable as a path, or empty when unset.
inline fs::path envPath(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = ::GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return fs::path(v);
}

// The first existing file called `name` in the folders of PATH; a name
// without an extension is tried with each of PATHEXT's. Empty when none.
fs::path findOnPath(std::wstring_view name);

// True for an existing file (not a folder).
bool isFile(const fs::path& p);

// Starts `cmd` like start(), but outside any job and with its window shown:
// the program is the user's from then on (Explorer, their browser).
status startDetached(command cmd);

}  // namespace tolm::platform::sys
