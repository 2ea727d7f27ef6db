#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <memory>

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

// `mode` has no meaning here: the new file takes the access list of its
// folder, which in the user's profile is the user's own.
status writeFileAtomic(const fs::path& path, std::string_view bytes, unsigned) {
  fs::path dir = path.parent_path();
  fs::path tmp = dir / (L"." + path.filename().native() + L".tmp-" + sys::widen(randomHex(6)));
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

result<json> loadJsonFile(const fs::path& path) {
  auto text = readFile(path);
  if (!text) return text.err();
  auto parsed = parseJson(*text);
  if (!parsed) return error::wrap(sys::text(path) + ": " + parsed.err().message, parsed.err());
  return parsed;
}

status saveJsonFile(const fs::path& path, const json& value, unsigned mode) {
  return writeFileAtomic(path, jsonText(value), mode);
}

}  // namespace tolm::platform
