// The pieces of starting a Windows program with pipes of ours: its command
// line, its environment, and pipes the child can inherit.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>

#include "platform/sys_windows.h"

namespace tolm::platform::sys {

namespace {

// Windows ignores case in variable names, so an override for PATH must also replace an inherited
// "Path".
bool sameNameI(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

}  // namespace

std::mutex& inheritMu() {
  static std::mutex mu;
  return mu;
}

// Quotes one argument by the rules of the C runtime's parser, where backslashes are special only
// in front of a quote. A run before a quote is doubled and one more escapes the quote: a\"b has a
// run of 1, so 3 backslashes are written before it. Other runs are copied as they are, and an
// empty argument becomes "" so that it is not lost.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      out.append(2 * slashes + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  out += L'"';
  return out;
}

std::wstring envBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::wstring, std::wstring>> over;
  for (auto& [k, v] : extra) over.emplace_back(widen(k), widen(v));
  std::vector<std::wstring> entries;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (wchar_t* e = env; *e; e += wcslen(e) + 1) {
      std::wstring_view kv(e);
      // "=C:=C:\x" entries keep the per-drive folders; their name starts at 1.
      std::wstring_view key = kv.substr(0, kv.find(L'=', 1));
      bool replaced = false;
      for (auto& [k, v] : over) replaced = replaced || sameNameI(k, key);
      if (!replaced) entries.emplace_back(kv);
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (auto& [k, v] : over) entries.push_back(k + L"=" + v);
  std::wstring block;
  for (auto& e : entries) block += e + L'\0';
  // Each entry ends in a null, and this extra one ends the block.
  block += L'\0';
  return block;
}

// A program given with a folder is returned unchecked; just a bare name is searched for.
result<fs::path> resolveProgram(const fs::path& program) {
  if (program.has_parent_path()) return program;
  fs::path found = findOnPath(program.native());
  if (found.empty()) return error(errorText(ERROR_FILE_NOT_FOUND));
  return found;
}

// Uses a named pipe because anonymous pipes do not support overlapped I/O. The access is seen from
// our end, so a child that writes needs an inbound pipe.
result<pipePair> overlappedPipe(bool childWrites) {
  static std::atomic<unsigned> serial{0};
  std::wstring name = L"\\\\.\\pipe\\tolm-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(serial++) + L"-" + widen(randomHex(8));
  DWORD access = (childWrites ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) |
                 FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  pipePair p;
  p.ours.reset(::CreateNamedPipeW(name.c_str(), access,
                                  PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                  65536, 65536, 0, nullptr));
  if (!p.ours) return error("pipe: " + errorText(::GetLastError()));
  // TRUE makes the child's end inheritable, while ours was created without it. The child's end is
  // also opened without the overlapped flag, so the child can use ordinary blocking reads and
  // writes.
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  p.child.reset(::CreateFileW(name.c_str(), childWrites ? GENERIC_WRITE : GENERIC_READ, 0, &sa,
                              OPEN_EXISTING, 0, nullptr));
  if (!p.child) return error("pipe: " + errorText(::GetLastError()));
  return p;
}

}  // namespace tolm::platform::sys
