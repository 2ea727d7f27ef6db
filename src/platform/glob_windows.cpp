// A glob over the file system, element by element: `*` and `?` and `[...]`
// as in glob(3), case-blind like Windows names, and like glob(3) a leading
// dot is matched only by a dot in the pattern.
#include <algorithm>
#include <cwctype>
#include <system_error>

#include "platform/platform.h"
#include "platform/sys_windows.h"

namespace tolm::platform {

namespace {

bool hasMagic(std::wstring_view s) {
  return s.find_first_of(L"*?[") != std::wstring_view::npos;
}

wchar_t fold(wchar_t c) {
  return static_cast<wchar_t>(std::towlower(c));
}

// A bracket class at p[0] == '['; advances past it. Without a closing ']'
// the '[' is an ordinary character (matched is then whether it equals c).
bool matchClass(std::wstring_view p, std::size_t& i, wchar_t c) {
  std::size_t j = i + 1;
  bool negate = j < p.size() && (p[j] == L'!' || p[j] == L'^');
  if (negate) ++j;
  std::size_t first = j;
  bool hit = false;
  while (j < p.size() && (p[j] != L']' || j == first)) {
    wchar_t lo = fold(p[j]), hi = lo;
    if (j + 2 < p.size() && p[j + 1] == L'-' && p[j + 2] != L']') {
      hi = fold(p[j + 2]);
      j += 2;
    }
    hit = hit || (fold(c) >= lo && fold(c) <= hi);
    ++j;
  }
  if (j >= p.size()) {
    ++i;
    return c == L'[';
  }
  i = j + 1;
  return hit != negate;
}

bool match(std::wstring_view p, std::wstring_view s) {
  std::size_t pi = 0, si = 0, starP = std::wstring_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == L'*') {
      starP = ++pi;
      starS = si;
      continue;
    }
    if (pi < p.size()) {
      std::size_t next = pi;
      bool ok;
      if (p[pi] == L'?') {
        ok = true;
        ++next;
      } else if (p[pi] == L'[') {
        ok = matchClass(p, next, s[si]);
      } else {
        ok = fold(p[pi]) == fold(s[si]);
        ++next;
      }
      if (ok) {
        pi = next;
        ++si;
        continue;
      }
    }
    if (starP == std::wstring_view::npos) return false;
    pi = starP;
    si = ++starS;
  }
  while (pi < p.size() && p[pi] == L'*') ++pi;
  return pi == p.size();
}

}  // namespace

std::vector<fs::path> globPaths(const std::string& pattern) {
  fs::path pat(sys::widen(pattern));
  std::vector<fs::path> found = {pat.root_path()};
  for (const fs::path& elem : pat.relative_path()) {
    const std::wstring& e = elem.native();
    std::vector<fs::path> next;
    for (const fs::path& base : found) {
      std::error_code ec;
      if (e.empty()) {
        next.push_back(base);
      } else if (!hasMagic(e)) {
        fs::path p = base / elem;
        if (fs::exists(p, ec)) next.push_back(p);
      } else {
        std::vector<fs::path> here;
        for (fs::directory_iterator it(base.empty() ? fs::path(L".") : base, ec), end;
             !ec && it != end; it.increment(ec)) {
          std::wstring name = it->path().filename().native();
          if (name.starts_with(L".") && !e.starts_with(L".")) continue;
          if (match(e, name)) here.push_back(base / name);
        }
        std::sort(here.begin(), here.end());
        next.insert(next.end(), here.begin(), here.end());
      }
    }
    found = std::move(next);
  }
  if (found.size() == 1 && found[0] == pat.root_path()) return {};
  return found;
}

}  // namespace tolm::platform
