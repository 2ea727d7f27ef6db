// The extension folders: one folder per Chrome profile under the extension
// root (platform::extRoot). A folder belongs to the profile that its
// config.json names, and a profile keeps its folder for good once made.
//
// Thread safety: plain functions; the folder functions only read the root.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "split/chrome/extconfig.h"
#include "split/chrome/profiles.h"

namespace tolm::split {

// Folder name → the config.json found in it.
using extOwnerMap = std::map<std::string, extConfig>;

// The profile folder's own folder name: ASCII letters, digits, '_' and '.'
// stay, every other character becomes one '-' ("Profile 3" → "Profile-3").
std::string extFolderName(std::string_view dir);

// `text` with every character of `drop` and every unprintable one turned
// into a blank, runs of white space made one blank, the ends trimmed, and cut
// to its first 24 characters (trimmed again).
std::string plainName(std::string_view text, std::string_view drop);

// The folder for a profile that has none yet: its plain name followed by its
// Dir in full-width parentheses ("Work（Profile 5）"), or extFolderName of
// Dir when the plain name is empty.
std::string newExtFolder(const chromeProfile& p);

// The folders under `root` whose config.json parses and names a profile
// folder. Anything else under the root is skipped.
extOwnerMap extOwners(const std::filesystem::path& root);

// Profile Dir → the one folder of `owners` chosen for it: the folder named
// extFolderName of the Dir, else the shortest name, else the smallest in byte
// order.
std::map<std::string, std::string> extFolders(const extOwnerMap& owners);

// The profile's folder: extFolderName of its Dir when that folder exists
// under `root`, else the folder extFolders picks, else newExtFolder.
std::string extFolderFor(const std::filesystem::path& root, const extOwnerMap& owners,
                         const chromeProfile& p);
// The same with the picks of extFolders already made, for callers that look
// up many profiles against one reading of the owners.
std::string extFolderFor(const std::filesystem::path& root,
                         const std::map<std::string, std::string>& picked, const chromeProfile& p);

}  // namespace tolm::split
