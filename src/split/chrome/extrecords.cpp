#include "split/chrome/extrecords.h"

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "platform/platform.h"

namespace tolm::split {

namespace {

namespace fs = std::filesystem;

const char* const kUnreadable = "读不懂 Chrome 的扩展记录";

// Keeps "extensions" → "settings" → <id> → {"path", "state",
// "disable_reasons"}; the rest of a preference file (often megabytes) is
// dropped while parsing.
bool keepPrefs(const std::vector<std::string>& path) {
  switch (path.size()) {
    case 1:
      return path[0] == "extensions";
    case 2:
      return path[1] == "settings";
    case 4:
      return path[3] == "path" || path[3] == "state" || path[3] == "disable_reasons";
    default:
      return true;
  }
}

// Lexically clean, without a trailing separator.
std::string cleanPath(const fs::path& p) {
  std::string s = platform::utf8(p.lexically_normal());
  while (s.size() > 1 && s.back() == fs::path::preferred_separator) s.pop_back();
  return s;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lowerAscii(a) == lowerAscii(b);
}

extTime toSystem(fs::file_time_type t) {
  return std::chrono::time_point_cast<extClock::duration>(std::chrono::file_clock::to_sys(t));
}

}  // namespace

result<std::uint64_t> disableReasons(const chromeJson* raw) {
  if (raw == nullptr || raw->is_null()) return std::uint64_t{0};
  if (raw->is_number_integer()) return raw->get<std::uint64_t>();
  if (raw->is_array()) {
    std::uint64_t bits = 0;
    for (const auto& v : *raw) {
      if (!v.is_number_integer()) return error(kUnreadable);
      bits |= v.get<std::uint64_t>();
    }
    return bits;
  }
  return error(kUnreadable);
}

result<parsedRecords> parseExtRecords(std::string_view bytes, const fs::path& root) {
  auto parsed = parseChromeJson(bytes, keepPrefs);
  if (!parsed) return error(kUnreadable);
  parsedRecords out;
  const chromeJson* ext = member(*parsed, "extensions");
  if (ext == nullptr || ext->is_null()) return out;
  if (!ext->is_object()) return error(kUnreadable);
  const chromeJson* settings = member(*ext, "settings");
  if (settings == nullptr || settings->is_null()) return out;
  if (!settings->is_object()) return error(kUnreadable);
  out.hadSettings = true;

  for (const auto& [id, entry] : settings->items()) {
    if (entry.is_null()) continue;
    if (!entry.is_object()) return error(kUnreadable);
    const chromeJson* path = member(entry, "path");
    const chromeJson* state = member(entry, "state");
    if (path != nullptr && !path->is_null() && !path->is_string()) return error(kUnreadable);
    if (state != nullptr && !state->is_null() && !state->is_number_integer()) {
      return error(kUnreadable);
    }
    if (path == nullptr || !path->is_string()) continue;
    std::string folder = folderUnder(root, path->get<std::string>());
    if (folder.empty()) continue;
    auto bits = disableReasons(member(entry, "disable_reasons"));
    if (!bits) return bits.err();
    bool enabledState = state == nullptr || state->is_null() || state->get<std::int64_t>() == 1;
    out.recs.push_back(
        {folder, *bits == 0 && enabledState, (*bits & kDisableUnsupportedDeveloperExtension) != 0});
  }
  std::stable_sort(out.recs.begin(), out.recs.end(),
                   [](const extRecord& a, const extRecord& b) { return a.Folder < b.Folder; });
  return out;
}

result<readRecords> readExtRecords(const fs::path& profile, const fs::path& root) {
  for (std::string_view name : {kSecurePreferences, kPreferences}) {
    fs::path file = profile / name;
    std::error_code ec;
    auto st = fs::status(file, ec);
    if (st.type() == fs::file_type::not_found) continue;
    if (ec) return error("stat " + platform::utf8(file) + ": " + ec.message());
    auto mtime = fs::last_write_time(file, ec);
    if (ec) return error("stat " + platform::utf8(file) + ": " + ec.message());
    auto text = readChromeFile(file);
    if (!text) return text.err();
    auto recs = parseExtRecords(*text, root);
    if (!recs) return recs.err();
    if (recs->hadSettings) return readRecords{std::move(recs->recs), toSystem(mtime)};
  }
  return error("没有找到 Chrome 的扩展记录");
}

std::string folderUnder(const fs::path& root, const fs::path& path) {
  if (!path.is_absolute()) return {};
  std::string p = cleanPath(path);
  std::vector<std::string> candidates{cleanPath(root)};
  std::error_code ec;
  if (auto real = fs::canonical(root, ec); !ec) candidates.push_back(cleanPath(real));
  const char sep = fs::path::preferred_separator;
  for (std::string c : candidates) {
    if (c.empty() || c.back() != sep) c += sep;
    if (c.size() < p.size() && equalFoldAscii(c, std::string_view(p).substr(0, c.size()))) {
      std::string_view rest = std::string_view(p).substr(c.size());
      return std::string(rest.substr(0, rest.find(sep)));
    }
  }
  return {};
}

extJudgement judgeExt(std::string_view expected, const std::vector<extRecord>& recs) {
  extJudgement j{"missing", {}};
  for (const auto& r : recs) {
    if (!expected.empty() && equalFoldAscii(expected, r.Folder)) {
      j.state = r.On ? "ok" : r.DevOff ? "dev_off" : "off";
    } else if (r.On) {
      j.others.push_back(r.Folder);
    }
  }
  if (!j.others.empty()) j.state = j.state == "ok" ? "extra" : "wrong";
  return j;
}

}  // namespace tolm::split
