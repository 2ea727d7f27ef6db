// The local panel's files: the panel executable and its agent downloads
// written from the payload into the data folder, the desktop key, and the
// readiness check of a panel on a loopback port.
//
// Thread safety: plain functions; two desktops writing the same data folder
// at once are kept apart by the single-instance lock, not here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolm::panel {

namespace fs = std::filesystem;

// Reads a payload entry: its bytes, or nullopt when it is missing. The
// program's own is tolm::embedded::entry; tests give others.
using payloadFn = std::function<std::optional<std::string_view>(std::string_view name)>;

// Entries shorter than this are not a panel build.
inline constexpr std::size_t kMinPanelPayload = 1 << 20;

// Writes the panel executable into "bin" of the data folder, named after its
// content ("tolmvps-" + 8 hex digits of its SHA-256), unless a file of the
// right size is there already; after a rewrite the other builds are deleted.
// Then the agent downloads. Returns the executable's path.
//   Error: "这个版本的桌面程序没有内置面板（构建时需要先运行 .\desktop\build.ps1）" for
//   a missing or short payload; file errors as the system words them.
result<fs::path> extractPanel(const payloadFn& payload);
// Writes the panel's Linux builds that the payload carries into "dist" of
// `binDir`; a missing or short entry is skipped.
status extractAgentDownloads(const payloadFn& payload, const fs::path& binDir);

struct localKey {
  std::string key;
  fs::path path;
  status written;  // the error of writing a new key; the key is still usable
};
// The desktop key in `workDir`/desktop-key, made anew when missing or not 64
// lower-case hexadecimal characters. Creates `workDir` (owner only).
localKey localPanelKey(const fs::path& workDir);

// True when a panel answers GET /api/public/info on 127.0.0.1:port with 200
// and a body naming "public_status" within its first 4096 bytes.
bool panelResponds(int port);

// True when the panel on 127.0.0.1:port proves, on a fresh nonce, that it
// holds `key` (contract::desktopProofPath). The key itself is never sent.
// `panelPort` is the port the panel itself listens on, which its proof names:
// another than `port` when a forward leads to it.
bool panelProves(int port, const std::string& key, int panelPort);
inline bool panelProves(int port, const std::string& key) {
  return panelProves(port, key, port);
}

// The last `count` bytes of the file, trimmed; empty when unreadable.
std::string tailFile(const fs::path& path, std::size_t count);

}  // namespace tolm::panel
