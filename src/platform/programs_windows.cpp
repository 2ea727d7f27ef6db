#include <windows.h>

#include <utility>

#include "platform/platform.h"
#include "platform/recent.h"
#include "platform/sys_windows.h"

namespace tolm::platform {

bool sys::isFile(const fs::path& p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

std::vector<std::wstring> splitList(const std::wstring& s) {
  std::vector<std::wstring> out;
  std::size_t from = 0;
  while (from <= s.size()) {
    std::size_t to = s.find(L';', from);
    if (to == std::wstring::npos) to = s.size();
    std::wstring item = s.substr(from, to - from);
    // PATH entries may be quoted when they hold a semicolon or spaces.
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') {
      item = item.substr(1, item.size() - 2);
    }
    if (!item.empty()) out.push_back(std::move(item));
    from = to + 1;
  }
  return out;
}

// The default value of an App Paths key, or empty. RegGetValueW refuses to
// expand by itself when both string types are allowed; an expandable value is
// expanded here.
fs::path appPath(HKEY root, const wchar_t* key) {
  wchar_t buf[4096];
  DWORD size = sizeof buf;
  DWORD type = 0;
  if (::RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     &type, buf, &size) != ERROR_SUCCESS) {
    return {};
  }
  std::wstring v(buf);
  if (type == REG_EXPAND_SZ) {
    wchar_t full[4096];
    DWORD n = ::ExpandEnvironmentStringsW(v.c_str(), full, 4096);
    if (n == 0 || n > 4096) return {};
    v = full;
  }
  if (v.size() >= 2 && v.front() == L'"' && v.back() == L'"') v = v.substr(1, v.size() - 2);
  return fs::path(v);
}

}  // namespace

fs::path sys::findOnPath(std::wstring_view name) {
  std::vector<std::wstring> exts = {L""};
  if (fs::path(name).extension().empty()) {
    std::wstring pathext = envPath(L"PATHEXT").native();
    exts = splitList(pathext.empty() ? L".COM;.EXE;.BAT;.CMD" : pathext);
  }
  for (const auto& dir : splitList(envPath(L"PATH").native())) {
    for (const auto& ext : exts) {
      fs::path candidate = fs::path(dir) / (std::wstring(name) + ext);
      if (isFile(candidate)) return candidate;
    }
  }
  return {};
}

result<fs::path> findSSH() {
  if (auto p = sys::findOnPath(L"ssh"); !p.empty()) return p;
  std::vector<fs::path> candidates;
  if (auto root = sys::envPath(L"SystemRoot"); !root.empty()) {
    candidates.push_back(root / L"System32" / L"OpenSSH" / L"ssh.exe");
  }
  candidates.emplace_back(L"C:\\Program Files\\Git\\usr\\bin\\ssh.exe");
  candidates.emplace_back(L"C:\\Program Files (x86)\\Git\\usr\\bin\\ssh.exe");
  for (const auto& c : candidates) {
    if (sys::isFile(c)) return c;
  }
  return error(
      "没有找到 ssh.exe。请在「设置 → 系统 → 可选功能」里安装「OpenSSH 客户端」，或安装 Git for "
      "Windows");
}

result<fs::path> findChrome() {
  if (auto v = sys::envPath(L"TOLM_CHROME"); !v.empty() && sys::isFile(v)) return v;
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (auto p = appPath(root, key); !p.empty() && sys::isFile(p)) return p;
  }
  for (const wchar_t* var : {L"ProgramFiles", L"ProgramFiles(x86)", L"LOCALAPPDATA"}) {
    fs::path base = sys::envPath(var);
    if (base.empty()) continue;
    fs::path p = base / L"Google" / L"Chrome" / L"Application" / L"chrome.exe";
    if (sys::isFile(p)) return p;
  }
  return error("没有找到 Google Chrome");
}

std::string programsStamp() {
  std::wstring vars;
  for (const wchar_t* v : {L"PATH", L"PATHEXT", L"TOLM_CHROME", L"SystemRoot", L"ProgramFiles",
                           L"ProgramFiles(x86)", L"LOCALAPPDATA"}) {
    vars += sys::envPath(v).native() + L"\n";
  }
  std::string out = sys::narrow(vars);
  const std::int64_t settled = sys::settledBefore();
  bool recent = false;
  auto add = [&](const fs::path& p) {
    out += sys::text(p);
    if (auto st = statPath(p)) {
      out += " " + std::to_string(st->size) + " " + std::to_string(st->mtimeNs) + " " +
             std::to_string(st->ctimeNs);
      recent = recent || st->mtimeNs > settled;
    }
    out += "\n";
  };
  for (const auto& dir : splitList(sys::envPath(L"PATH").native())) add(fs::path(dir));
  if (auto root = sys::envPath(L"SystemRoot"); !root.empty()) add(root / L"System32" / L"OpenSSH");
  add(L"C:\\Program Files\\Git\\usr\\bin");
  add(L"C:\\Program Files (x86)\\Git\\usr\\bin");
  if (auto v = sys::envPath(L"TOLM_CHROME"); !v.empty()) add(v);
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) add(appPath(root, key));
  for (const wchar_t* var : {L"ProgramFiles", L"ProgramFiles(x86)", L"LOCALAPPDATA"}) {
    fs::path base = sys::envPath(var);
    if (!base.empty()) add(base / L"Google" / L"Chrome" / L"Application");
  }
  if (recent) out += sys::recentMark();
  return out;
}

status startDetached(command cmd) {
  return sys::startDetached(std::move(cmd));
}

status openPath(const fs::path& path) {
  fs::path explorer = L"explorer.exe";
  if (auto root = sys::envPath(L"SystemRoot"); !root.empty()) explorer = root / L"explorer.exe";
  return sys::startDetached(hiddenCmd(stopSignal(), explorer, {sys::text(path)}));
}

}  // namespace tolm::platform
