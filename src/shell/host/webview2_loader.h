// Finding the installed WebView2 runtime and asking it for an environment,
// the step the SDK's loader library would do.
//
// Windows only; UI thread (the environment's handler is called on it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "shell/host/webview2_abi.h"

namespace tolm::shell::wv2 {

// The runtime's folder, the one that holds EBWebView\x64: from
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER (a fixed-version runtime) when set, else
// from the Edge updater's record of the stable channel, per user first, then
// per machine. nullopt when no runtime is installed.
std::optional<std::filesystem::path> runtimeFolder();

// Loads the runtime's EmbeddedBrowserWebView.dll (kept loaded for the
// process) and starts creating an environment with its user data in
// `userData`; `done` is called later on this thread with the outcome.
// Errors: no runtime, a runtime that does not load, or a refused start.
status createEnvironment(const std::filesystem::path& userData, environmentDone* done);

}  // namespace tolm::shell::wv2
