#include "split/chrome/extwrite.h"

#include <set>
#include <system_error>

#include "base/json.h"
#include "embedded/payload.h"
#include "platform/platform.h"
#include "split/net/statusreq.h"

namespace tolm::split {

namespace {

constexpr std::string_view kManifestName = "\"name\": \"Tolmbay 分流\"";

// Writes `bytes` to `path` unless the file already holds exactly them.
status writeIfChanged(const std::filesystem::path& path, std::string_view bytes) {
  auto old = platform::readFile(path);
  if (old && *old == bytes) return {};
  return platform::writeFileAtomic(path, bytes, 0644);
}

}  // namespace

std::vector<extensionFile> embeddedExtension() {
  std::vector<extensionFile> out;
  for (std::string_view name : {"manifest.json", "background.js", "popup.html", "popup.js"}) {
    std::string entry(embedded::extensionPrefix);
    entry += name;
    if (auto bytes = embedded::entry(entry)) out.push_back({std::string(name), *bytes});
  }
  return out;
}

std::string manifestFor(std::string_view manifest, std::string_view profileName) {
  auto at = manifest.find(kManifestName);
  if (at == std::string_view::npos) return std::string(manifest);
  std::string plain = plainName(profileName, "_");
  std::string title = plain.empty() ? "Tolmbay 分流" : "Tolmbay 分流 · " + plain;
  std::string out(manifest.substr(0, at));
  out += "\"name\": ";
  out += json(title).dump(-1, ' ', false, json::error_handler_t::replace);
  out += manifest.substr(at + kManifestName.size());
  return out;
}

status writeExtension(const std::filesystem::path& root, const std::vector<extensionFile>& files,
                      const chromeProfile& p, const extConfig& cfg) {
  // The folder name is derived from Dir; only a real profile folder name is
  // sure to stay one folder below the root.
  if (!isProfileFolderName(p.Dir)) return error("不是 Chrome 的用户文件夹：" + p.Dir);
  std::filesystem::path folder = root / platform::fromUtf8(extFolderFor(root, extOwners(root), p));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return error("create " + platform::utf8(folder) + ": " + ec.message());

  for (const auto& f : files) {
    std::string bytes =
        f.name == "manifest.json" ? manifestFor(f.bytes, p.Name) : std::string(f.bytes);
    if (auto st = writeIfChanged(folder / f.name, bytes); !st) return st;
  }
  return writeIfChanged(folder / "config.json", extConfigText(cfg));
}

status writeExtension(const chromeProfile& p, const extConfig& cfg) {
  return writeExtension(platform::extRoot(), embeddedExtension(), p, cfg);
}

void syncExtensions(const splitConfig& c, const std::vector<chromeProfile>& chrome,
                    const std::filesystem::path& root, const std::vector<extensionFile>& files) {
  auto known = [&](const std::string& dir) -> const chromeProfile* {
    for (const auto& p : chrome) {
      if (p.Dir == dir) return &p;
    }
    return nullptr;
  };
  std::vector<chromeProfile> targets;
  std::set<std::string> taken;
  for (const auto& b : c.Bindings) {
    if (!taken.insert(b.Profile).second) continue;
    const chromeProfile* p = known(b.Profile);
    targets.push_back(p != nullptr ? *p : chromeProfile{b.Profile, {}, {}, {}});
  }
  for (const auto& [folder, owner] : extOwners(root)) {
    if (!taken.insert(owner.Profile).second) continue;
    const chromeProfile* p = known(owner.Profile);
    targets.push_back(p != nullptr ? *p : chromeProfile{owner.Profile, owner.ProfileName, {}, {}});
  }
  for (const auto& p : targets) {
    (void)writeExtension(root, files, p, extConfigFor(c, p));
  }
}

void syncExtensions(const splitConfig& c) {
  syncExtensions(c, profilesNow().profiles, platform::extRoot(), embeddedExtension());
}

}  // namespace tolm::split
