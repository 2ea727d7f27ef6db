// Writing the routing extension into a profile's folder, and keeping every
// relevant folder current.
//
// Thread safety: plain functions. Two writers of the same folder at once are
// safe (each file is replaced whole) but the last one wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "split/chrome/extconfig.h"
#include "split/chrome/extfolders.h"
#include "split/chrome/profiles.h"
#include "split/config/records.h"

namespace tolm::split {

// One file of the extension as the program carries it.
struct extensionFile {
  std::string name;  // base name, such as "manifest.json"
  std::string_view bytes;
};

// The extension's files carried in this build (manifest.json, background.js,
// popup.html, popup.js); files this build does not carry are left out.
std::vector<extensionFile> embeddedExtension();

// The manifest with the extension's name made the profile's own:
// "Tolmbay 分流 · <plain name>", or "Tolmbay 分流" for an empty plain name.
std::string manifestFor(std::string_view manifest, std::string_view profileName);

// Writes `files` and config.json into the profile's folder under `root`
// (extFolderFor), creating it when missing. A file that already holds exactly
// its bytes is not written again; config.json is replaced whole, so the
// extension never reads half a file. The first failure is returned; files
// written before it stay.
//   Errors: a Dir that is not a profile folder name; file errors.
status writeExtension(const std::filesystem::path& root, const std::vector<extensionFile>& files,
                      const chromeProfile& p, const extConfig& cfg);
// The same with the extension root and the carried files.
status writeExtension(const chromeProfile& p, const extConfig& cfg);

// Rewrites the folder of every bound profile and of every profile that
// already has a folder, each with a fresh config.json from `c`. `chrome` is
// Chrome's current list (may be empty); profiles it lacks are written with
// what is known of them. Errors are ignored: the next call tries again.
void syncExtensions(const splitConfig& c, const std::vector<chromeProfile>& chrome,
                    const std::filesystem::path& root, const std::vector<extensionFile>& files);
// The same with profilesNow, the extension root and the carried files.
void syncExtensions(const splitConfig& c);

}  // namespace tolm::split
