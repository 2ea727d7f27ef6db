// The WebKitGTK and GTK calls whose form depends on the library version, in
// one place. The host needs WebKitGTK 2.40 or later (script message handlers
// that reply).
//
// Thread safety: UI thread only, like every GTK call.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

#include "shell/host/recovery.h"

namespace tolm::shell::compat {

// A web view whose website data and cache live under `dataDir`, using
// `content` for its scripts and message handlers. Never null.
WebKitWebView* newWebView(const std::filesystem::path& dataDir, WebKitUserContentManager* content);

// Makes the view draw as `r` asks; a later web process draws so.
void setRendering(WebKitSettings* settings, rendering r);

// True when `request` asks to read the clipboard.
bool isClipboardRead(WebKitPermissionRequest* request);

}  // namespace tolm::shell::compat
