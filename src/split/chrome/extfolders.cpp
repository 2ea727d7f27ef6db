/*
 * Maps Chrome profiles to folder names under the extension root. extOwners reads the config.json
 * of each subfolder, extFolders reduces the result to one folder per profile, and extFolderFor
 * falls back from an existing folder to that pick and then to a new name. Nothing here creates a
 * folder, so a returned name may not exist yet.
 */
#include "split/chrome/extfolders.h"

#include <system_error>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/platform.h"
#include "split/net/statusreq.h"

namespace tolm::split {

namespace {

// A config.json is a few hundred bytes; anything much larger is not ours.
constexpr std::uintmax_t kConfigMax = 64 * 1024;

// '-' is not listed but survives all the same, as extFolderName writes '-' for whatever fails this
// test.
bool keptInFolderName(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool printable(char32_t cp) {
  if (cp == U' ') return true;
  return platform::graphicRune(cp);
}

// The lead byte holds the top bits and each following byte six more: U+00E9 gives 0xC0 | 3 and
// 0x80 | 0x29, that is C3 A9.
void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool inDrop(char32_t cp, std::string_view drop) {
  for (std::size_t i = 0; i < drop.size();) {
    rune r = runeAt(drop, i);
    if (r.cp == cp) return true;
    i += r.len;
  }
  return false;
}

constexpr std::size_t kPlainMax = 24;

// The size of a file that may be a config.json of ours.
std::optional<std::uintmax_t> configSize(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  // A missing config.json ends here too, as file_size then sets ec. Exactly 65536 bytes still
  // passes.
  if (ec || size > kConfigMax) return std::nullopt;
  return size;
}

// The config.json's owner when the text is one of ours.
std::optional<extConfig> ownerIn(std::string_view text) {
  auto cfg = parseExtConfig(text);
  if (!cfg || !isProfileFolderName(cfg->Profile)) return std::nullopt;
  return std::move(*cfg);
}

}  // namespace

std::string extFolderName(std::string_view dir) {
  std::string out;
  for (std::size_t i = 0; i < dir.size();) {
    rune r = runeAt(dir, i);
    // Only a one-byte rune may be tested through dir[i]; a longer one is skipped whole, so a
    // two-byte "é" becomes one '-', not two.
    out += r.len == 1 && keptInFolderName(dir[i]) ? dir[i] : '-';
    i += r.len;
  }
  return out;
}

std::string plainName(std::string_view text, std::string_view drop) {
  // Words are collected between blanks, so runs of white space become one.
  std::string out;
  bool blank = false;
  for (std::size_t i = 0; i < text.size();) {
    rune r = runeAt(text, i);
    i += r.len;
    // A blank is only remembered here and written before the next kept character, so none appears
    // at either end. With ':' in drop, "a: b" becomes "a b".
    if (inDrop(r.cp, drop) || !printable(r.cp) || isSpaceRune(r.cp)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    appendUTF8(out, r.cp);
  }
  // The limit counts characters, not bytes. The cut can fall just after a blank, hence the second
  // trim.
  if (runeCount(out) > kPlainMax) return std::string(trimSpace(firstRunes(out, kPlainMax)));
  return out;
}

std::string newExtFolder(const chromeProfile& p) {
  // These are the characters Windows forbids in file names, and the dot, so a name such as ".."
  // comes out empty and falls back to the Dir.
  std::string n = plainName(p.Name, "<>:\"/\\|?*.");
  if (n.empty()) return extFolderName(p.Dir);
  // The Dir keeps two profiles with the same display name apart.
  return n + "（" + p.Dir + "）";
}

extOwnerMap extOwners(const std::filesystem::path& root) {
  extOwnerMap out;
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec), end;
  // A root that cannot be opened gives an empty map; an error while advancing ends the walk with
  // what was found so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::filesystem::path file = it->path() / "config.json";
    if (!configSize(file)) continue;
    auto text = platform::readFile(file);
    if (!text) continue;
    if (auto cfg = ownerIn(*text))
      out.emplace(platform::utf8(it->path().filename()), std::move(*cfg));
  }
  return out;
}

std::map<std::string, std::string> extFolders(const extOwnerMap& owners) {
  std::map<std::string, std::string> out;
  auto better = [](const std::string& dir, const std::string& a, const std::string& b) {
    const std::string own = extFolderName(dir);
    // When just one of the two is the profile's own name it wins, even if longer. Otherwise size
    // in bytes decides: for "Profile 3", "Ann（Profile 3）" with 18 beats "Work（Profile 3）" with 19.
    if ((a == own) != (b == own)) return a == own;
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  };
  for (const auto& [folder, cfg] : owners) {
    auto [it, fresh] = out.emplace(cfg.Profile, folder);
    if (!fresh && better(cfg.Profile, folder, it->second)) it->second = folder;
  }
  return out;
}

std::string extFolderFor(const std::filesystem::path& root, const extOwnerMap& owners,
                         const chromeProfile& p) {
  return extFolderFor(root, extFolders(owners), p);
}

std::string extFolderFor(const std::filesystem::path& root,
                         const std::map<std::string, std::string>& picked, const chromeProfile& p) {
  std::string own = extFolderName(p.Dir);
  std::error_code ec;
  // A folder with this name wins by existing on disk, whatever its config.json holds, even if
  // extOwners skipped it.
  if (std::filesystem::is_directory(root / own, ec)) return own;
  if (auto it = picked.find(p.Dir); it != picked.end()) return it->second;
  return newExtFolder(p);
}

}  // namespace tolm::split
