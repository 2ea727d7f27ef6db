// extOwnerBook: extOwners of the extension root for a caller that asks every
// few seconds. Each config.json is looked at with one stat and read again only
// when its stamp changed, or when it was modified so shortly before it was
// read that a later write could still carry the same stamp. While nothing
// changed, the same map is handed out again, not rebuilt.
//
// Thread safety: not safe for concurrent use; its owner serialises calls.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "split/chrome/extfolders.h"

namespace tolm::split {

class extOwnerBook {
 public:
  std::shared_ptr<const extOwnerMap> owners(const std::filesystem::path& root);

 private:
  struct entry {
    platform::fileStamp stamp;
    bool settled = false;          // modified well before it was read
    std::optional<extConfig> cfg;  // empty: the file is not one of ours
  };
  std::filesystem::path root_;
  std::map<std::string, entry> files_;  // folder name → what its config.json held
  std::shared_ptr<const extOwnerMap> map_ = std::make_shared<const extOwnerMap>();
};

}  // namespace tolm::split
