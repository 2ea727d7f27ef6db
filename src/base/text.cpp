#include "base/text.h"

#include <charconv>

#include "base/utf8.h"

namespace tolm {
namespace {

bool asciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The character that ends `s`, which is not empty; a bad byte counts as one.
rune lastRune(std::string_view s) {
  for (std::size_t back = 2; back <= 4 && back <= s.size(); ++back) {
    rune r = runeAt(s, s.size() - back);
    if (r.len == back) return r;
  }
  return runeAt(s, s.size() - 1);
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    rune r = runeAt(s, 0);
    if (!isSpaceRune(r.cp)) break;
    s.remove_prefix(r.len);
  }
  while (!s.empty()) {
    rune r = lastRune(s);
    if (!isSpaceRune(r.cp)) break;
    s.remove_suffix(r.len);
  }
  return s;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> splitFields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && asciiSpace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t j = i;
    while (j < s.size() && !asciiSpace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<std::string> splitOn(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    auto p = s.find(sep);
    out.emplace_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  for (;;) {
    auto p = s.find(from);
    if (p == std::string_view::npos) break;
    out.append(s.substr(0, p)).append(to);
    s.remove_prefix(p + from.size());
  }
  out.append(s);
  return out;
}

std::string joinStrings(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool isLowerHex(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool parseInt(std::string_view s, long long lo, long long hi, long long& out) {
  if (s.empty()) return false;
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

std::string_view stripBOM(std::string_view s) {
  if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  return s;
}

bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    rune r = runeAt(s, i);
    if (r.len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += r.len;
  }
  return true;
}

}  // namespace tolm
