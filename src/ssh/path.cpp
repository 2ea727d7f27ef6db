#include "ssh/path.h"

#include <algorithm>
#include <vector>

namespace tolm::ssh {

namespace {

// The part of `p` that names its root: "/" on Linux; on Windows also a
// drive ("C:/") or the "//" of a network share. `p` has forward slashes.
std::string_view rootOf(std::string_view p) {
#ifdef _WIN32
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (p.size() >= 3 && letter(p[0]) && p[1] == ':' && p[2] == '/') return p.substr(0, 3);
  if (p.starts_with("//")) return p.substr(0, 2);
#endif
  return p.starts_with('/') ? p.substr(0, 1) : std::string_view{};
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  std::string slashed(path);
#ifdef _WIN32
  // Windows takes both separators; ours is the one OpenSSH writes.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
#endif
  const std::string_view p = slashed;
  const std::string_view root = rootOf(p);
  const bool rooted = !root.empty();
  std::vector<std::string_view> parts;
  std::size_t i = root.size();
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    if (e.empty() || e == ".") {
      // nothing
    } else if (e == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
      }
    } else {
      parts.push_back(e);
    }
    i = j + 1;
  }
  std::string out(root);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s(a);
  s += '/';
  s += b;
  return cleanPath(s);
}

bool isAbsolutePath(std::string_view p) {
#ifdef _WIN32
  std::string slashed(p.substr(0, 3));
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return !rootOf(slashed).empty();
#else
  return !rootOf(p).empty();
#endif
}

}  // namespace tolm::ssh
