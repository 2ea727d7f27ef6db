#include "split/config/names.h"

#include "base/text.h"
#include "base/utf8.h"
#include "platform/platform.h"

namespace tolm::split {
namespace {

constexpr std::size_t kNumberedStem = 20;

bool isControl(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

bool hasControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    rune r = runeAt(s, i);
    if (isControl(r.cp)) return true;
    i += r.len;
  }
  return false;
}

}  // namespace

result<std::string> cleanName(std::string_view text, std::size_t max) {
  std::string_view name = trimSpace(text);
  if (name.empty()) return error("名称不能为空");
  if (runeCount(name) > max) return error("名称最多 " + std::to_string(max) + " 个字");
  if (hasControl(name)) return error("名称里不能有控制字符");
  return std::string(name);
}

std::string uniqueName(std::string_view base,
                       const std::function<bool(const std::string&)>& taken) {
  std::string_view name = trimSpace(base);
  if (runeCount(name) > kNameMax) name = trimSpace(firstRunes(name, kNameMax));
  std::string candidate(name);
  if (!taken(candidate)) return candidate;
  std::string stem(trimSpace(firstRunes(name, kNumberedStem)));
  for (unsigned long long n = 2;; ++n) {
    candidate = stem + " " + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

bool sameName(std::string_view a, std::string_view b) {
  return platform::sameFolded(a, b);
}

}  // namespace tolm::split
