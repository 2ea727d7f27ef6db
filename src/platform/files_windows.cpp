#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <chrono>
#include <memory>
#include <system_error>

#include "platform/platform.h"
#include "platform/sys_windows.h"

namespace tolm::platform {

namespace {

status writeAll(HANDLE f, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 24));
    DWORD done = 0;
    if (!::WriteFile(f, bytes.data(), chunk, &done, nullptr)) {
      return sys::winError("write", path, ::GetLastError());
    }
    bytes.remove_prefix(done);
  }
  return {};
}

// "O:<sid>D:P(A;;FA;;;<sid>)": the current user owns the file, and the only
// entry of its protected access list gives that user full access.
result<std::wstring> ownerOnlySddl() {
  sys::handle token;
  HANDLE t = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &t)) {
    return error("OpenProcessToken: " + sys::errorText(::GetLastError()));
  }
  token.reset(t);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  auto buf = std::make_unique<unsigned char[]>(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buf.get(), size, &size)) {
    return error("GetTokenInformation: " + sys::errorText(::GetLastError()));
  }
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid, &sid)) {
    return error("ConvertSidToStringSid: " + sys::errorText(::GetLastError()));
  }
  std::wstring s(sid);
  ::LocalFree(sid);
  return L"O:" + s + L"D:P(A;;FA;;;" + s + L")";
}

result<std::string> readWhole(const fs::path& path, DWORD share) {
  sys::handle f(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return sys::winError("open", path, ::GetLastError());
  std::string out;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(f.get(), &size) && size.QuadPart > 0) {
    out.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(f.get(), chunk, sizeof chunk, &n, nullptr)) {
      return sys::winError("read", path, ::GetLastError());
    }
    if (n == 0) break;
    out.append(chunk, n);
  }
  return out;
}

// A virus scanner or indexer may hold the target open for a moment; the
// replace is tried again for a short while before it counts as failed.
BOOL replaceFile(const fs::path& from, const fs::path& to) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return TRUE;
    }
    DWORD err = ::GetLastError();
    if (attempt >= 20 || (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION)) {
      ::SetLastError(err);
      return FALSE;
    }
    ::Sleep(10);
  }
}

}  // namespace

status writePrivateFile(const fs::path& path, std::string_view bytes) {
  auto sddl = ownerOnlySddl();
  if (!sddl) return error("create " + sys::text(path) + ": " + sddl.err().message);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr)) {
    return sys::winError("create", path, ::GetLastError());
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  sys::handle f(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD createErr = ::GetLastError();
  ::LocalFree(sd);
  if (!f) return sys::winError("create", path, createErr);
  if (auto w = writeAll(f.get(), bytes, path); !w) {
    f.reset();
    ::DeleteFileW(path.c_str());
    return w;
  }
  if (!::CloseHandle(f.release())) {
    DWORD err = ::GetLastError();
    ::DeleteFileW(path.c_str());
    return sys::winError("close", path, err);
  }
  return {};
}

namespace {

// The temporary names of `path`: "." + name + ".tmp-" + the writer's pid +
// "-" + random hex. The pid lets a later write tell a killed writer's
// leftover from a write still in progress.
std::wstring tempPrefix(const fs::path& path) {
  return L"." + path.filename().native() + L".tmp-";
}

// True only when no process has this id any more, or it has ended.
bool processGone(DWORD pid) {
  sys::handle p(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!p) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  return ::WaitForSingleObject(p.get(), 0) == WAIT_OBJECT_0;
}

// Removes the temporary files of `path` that no live writer owns: a writer
// killed between creating its temporary and the rename leaves one behind.
// Names without a pid are removed once an hour old.
void sweepTemps(const fs::path& path) {
  const fs::path dir = path.parent_path().empty() ? fs::path(L".") : path.parent_path();
  const std::wstring prefix = tempPrefix(path);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring name = it->path().filename().native();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::wstring_view rest = std::wstring_view(name).substr(prefix.size());
    const std::size_t dash = rest.find(L'-');
    DWORD pid = 0;
    bool numbered = dash != std::wstring_view::npos && dash > 0 && dash <= 10;
    for (std::size_t i = 0; numbered && i < dash; ++i) {
      numbered = rest[i] >= L'0' && rest[i] <= L'9';
      pid = pid * 10 + static_cast<DWORD>(rest[i] - L'0');
    }
    bool stale;
    if (numbered && pid > 0) {
      stale = pid != ::GetCurrentProcessId() && processGone(pid);
    } else {
      std::error_code tec;
      const auto age = fs::file_time_type::clock::now() - fs::last_write_time(it->path(), tec);
      stale = !tec && age > std::chrono::hours(1);
    }
    if (stale) ::DeleteFileW(it->path().c_str());
  }
}

}  // namespace

// `mode` has no meaning here: the new file takes the access list of its
// folder, which in the user's profile is the user's own.
status writeFileAtomic(const fs::path& path, std::string_view bytes, unsigned) {
  fs::path dir = path.parent_path();
  sweepTemps(path);
  fs::path tmp = dir / (tempPrefix(path) + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        sys::widen(randomHex(6)));
  sys::handle f(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return sys::winError("create", tmp, ::GetLastError());
  auto fail = [&](status s) -> status {
    f.reset();
    ::DeleteFileW(tmp.c_str());
    return s;
  };
  if (auto w = writeAll(f.get(), bytes, tmp); !w) return fail(w);
  if (!::FlushFileBuffers(f.get())) return fail(sys::winError("sync", tmp, ::GetLastError()));
  if (!::CloseHandle(f.release())) return fail(sys::winError("close", tmp, ::GetLastError()));
  if (!replaceFile(tmp, path)) return fail(sys::winError("rename", path, ::GetLastError()));
  return {};
}

// Readers let others delete, so an atomic replace by another writer is not
// refused while a file is read.
result<std::string> readFile(const fs::path& path) {
  return readWhole(path, FILE_SHARE_READ | FILE_SHARE_DELETE);
}

// Chrome keeps its files open for writing; reading them must allow that.
result<std::string> readShared(const fs::path& path) {
  return readWhole(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

}  // namespace tolm::platform
