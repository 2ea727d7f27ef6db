// Shared pieces of the platform tests on Windows: a throw-away folder whose
// name has a space and Chinese characters, environment changes undone at the
// end, and bounded waiting for an event.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sys_windows.h"

namespace tolm::testenv {

namespace fs = std::filesystem;
using platform::sys::narrow;
using platform::sys::widen;

class tempDir {
 public:
  tempDir()
      : path_(fs::temp_directory_path() /
              platform::fromUtf8("tolm platform 测试-" + platform::randomHex(6))) {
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

// Sets (or with nullopt, unsets) variables of this process; the old values
// come back at the end of the scope. Values are UTF-8.
class scopedEnv {
 public:
  scopedEnv() = default;
  scopedEnv(const scopedEnv&) = delete;
  scopedEnv& operator=(const scopedEnv&) = delete;
  ~scopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  void set(const std::string& name, std::optional<std::string> value) {
    std::optional<std::string> old;
    if (::GetEnvironmentVariableW(widen(name).c_str(), nullptr, 0) > 0) {
      old = platform::getEnv(name.c_str());
    }
    saved_.emplace_back(name, old);
    apply(name, value);
  }
  void setPath(const std::string& name, const fs::path& value) {
    set(name, std::optional(platform::utf8(value)));
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& v) {
    ::SetEnvironmentVariableW(widen(name).c_str(), v ? widen(*v).c_str() : nullptr);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Polls `done` until it holds or `limit` passes; true when it held.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// True under Wine, which lacks some of Windows (access lists on files).
inline bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// For its lifetime, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE of this process
// are keys of its own (under the user's Software\TolmTest-*), so a test
// never reads or changes the user's own registry.
class privateRegistry {
 public:
  privateRegistry() : base_(L"Software\\TolmTest-" + widen(platform::randomHex(6))) {
    for (const wchar_t* name : {L"\\user", L"\\machine"}) {
      HKEY k = nullptr;
      ::RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &k, nullptr);
      keys_.push_back(k);
    }
    ok_ = keys_[0] && keys_[1] && ::RegOverridePredefKey(HKEY_CURRENT_USER, keys_[0]) == 0 &&
          ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, keys_[1]) == 0;
  }
  ~privateRegistry() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    for (HKEY k : keys_) ::RegCloseKey(k);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }
  privateRegistry(const privateRegistry&) = delete;
  privateRegistry& operator=(const privateRegistry&) = delete;
  bool ok() const { return ok_; }

 private:
  std::wstring base_;
  std::vector<HKEY> keys_;
  bool ok_ = false;
};

// True when no live process has this id.
inline bool processGone(DWORD pid) {
  platform::sys::handle p(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!p) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  return ::WaitForSingleObject(p.get(), 0) == WAIT_OBJECT_0;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The helper program, copied to `to` (a stand-in for another program).
inline fs::path helperAt(const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(platform::fromUtf8(TOLM_CHILD_HELPER), to, fs::copy_options::overwrite_existing);
  return to;
}

}  // namespace tolm::testenv
