#include "split/chrome/extowners.h"

#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>

#include "split/net/statusreq.h"

namespace tolm::split {

namespace {

// A config.json is a few hundred bytes; anything much larger is not ours.
constexpr std::uint64_t kConfigMax = 64 * 1024;

// A file modified this little before it was read may be written again within
// the same timestamp tick (up to a second on some file systems).
constexpr auto kSettle = std::chrono::seconds(1);

std::optional<extConfig> ownerIn(std::string_view text) {
  auto cfg = parseExtConfig(text);
  if (!cfg || !isProfileFolderName(cfg->Profile)) return std::nullopt;
  return std::move(*cfg);
}

}  // namespace

std::shared_ptr<const extOwnerMap> extOwnerBook::owners(const std::filesystem::path& root) {
  // Taken before any file is looked at, so a file counts as settled only when
  // it was modified well before it was read.
  const auto settledBefore = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 (std::chrono::system_clock::now() - kSettle).time_since_epoch())
                                 .count();
  bool changed = root != root_;
  std::map<std::string, entry> kept;
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto file = it->path() / "config.json";
    auto st = platform::statPath(file);
    if (!st || st->size > kConfigMax) continue;
    std::string name = platform::utf8(it->path().filename());
    auto old = files_.find(name);
    entry e;
    if (!changed && old != files_.end() && old->second.settled && old->second.stamp == *st) {
      e = std::move(old->second);
    } else {
      // A file that could not be read is tried again next time.
      auto text = platform::readFile(file);
      e = {*st, text && st->mtimeNs <= settledBefore,
           text ? ownerIn(*text) : std::optional<extConfig>()};
      changed = changed || old == files_.end() || old->second.cfg != e.cfg;
    }
    kept.emplace(std::move(name), std::move(e));
  }
  changed = changed || kept.size() != files_.size();
  files_ = std::move(kept);
  root_ = root;
  if (changed) {
    auto fresh = std::make_shared<extOwnerMap>();
    for (const auto& [name, e] : files_) {
      if (e.cfg) fresh->emplace(name, *e.cfg);
    }
    map_ = std::move(fresh);
  }
  return map_;
}

}  // namespace tolm::split
