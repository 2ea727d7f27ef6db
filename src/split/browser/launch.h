// How Chrome is started for split routing: the command lines of a separate
// browser and of one of the user's own profiles, and the folders that
// separate browsers keep their user data in.
//
// Thread safety: plain functions over values and files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolm::split {

// "browsers" in the data folder.
std::filesystem::path browsersRoot();
// The user data folder of the separate browser `id`.
std::filesystem::path browserFolder(std::string_view id);

// Browser IDs name folders under the browsers folder: only what the program
// makes (8 to 32 of 0-9a-f) may pass, whatever split.json holds.
bool isBrowserID(std::string_view id);

// The first-run preferences of a separate browser: WebRTC's non-proxied UDP
// and network prediction are off before Chrome first starts.
inline constexpr std::string_view kFirstRunPrefs =
    R"({"webrtc":{"ip_handling_policy":"disable_non_proxied_udp","multiple_routes_enabled":false,)"
    R"("nonproxied_udp_enabled":false},"net":{"network_prediction_options":2}})";

// A separate browser on `userData` whose whole traffic goes to the gate on
// 127.0.0.1:`port`; no host name is resolved locally.
std::vector<std::string> chromeBrowserArgs(const std::filesystem::path& userData, int port);

// The user's own profile `dir`. The user data folder is named so that Chrome
// opens the very profile whose extension was checked, whichever Chrome
// findChrome picked.
std::vector<std::string> chromeProfileArgs(const std::filesystem::path& userData,
                                           std::string_view dir);

// Switches this machine needs on every Chrome start, appended after the
// others: --no-sandbox when running as root (Chrome refuses to start
// otherwise), then the blank-separated words of $TOLM_CHROME_EXTRA_ARGS,
// which test runs use for --headless.
std::vector<std::string> chromeHostArgs();

// Makes the separate browser's folder and its "Default" (0700), and writes
// the first-run preferences when "Default/Preferences" does not exist yet. A
// failure to make the folders is returned; one to write the file is not, as
// Chrome then simply starts with its defaults.
status prepareBrowserFolder(const std::filesystem::path& userData);

}  // namespace tolm::split
