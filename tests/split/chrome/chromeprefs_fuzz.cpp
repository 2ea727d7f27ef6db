// Fuzzes the readers of Chrome's JSON files: the extension records of a
// preference file and the profile list of "Local State".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "split/chrome/extrecords.h"
#include "split/chrome/profiles.h"
#include "split/net/statusreq.h"

using namespace tolm::split;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto recs = parseExtRecords(in, "/home/u/.local/share/TolmVPS/chrome-ext")) {
    for (const auto& r : recs->recs) {
      // A folder is one path component, and only a running one is never off
      // for developer mode.
      if (r.Folder.empty() || r.Folder.find('/') != std::string_view::npos) std::abort();
      if (r.On && r.DevOff) std::abort();
    }
    if (!recs->hadSettings && !recs->recs.empty()) std::abort();
  }
  if (auto profiles = parseLocalState(in)) {
    for (const auto& p : *profiles) {
      if (!isProfileFolderName(p.Dir)) std::abort();
    }
  }
  return 0;
}
