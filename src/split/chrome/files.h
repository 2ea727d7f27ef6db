// Reading Chrome's own JSON files ("Local State", "Preferences", "Secure
// Preferences"). They are outside input, written by another program that may
// be writing them right now: reads are bounded, parsing never throws, and
// only the few members we use are kept in memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolm::split {

// Chrome's files are parsed into plain (unordered) JSON: their objects can be
// large, and nothing here depends on their key order.
using chromeJson = nlohmann::json;

// Larger files are refused rather than read.
inline constexpr std::size_t kChromeFileMax = std::size_t{64} << 20;

// The whole file, read while Chrome may hold it open. A file larger than
// kChromeFileMax is an error. Missing files give an error coded
// platform::kNotFound.
result<std::string> readChromeFile(const std::filesystem::path& path);

// Decides from the member names on the way down (`path` holds them, outermost
// first, the new name last) whether a member is kept.
using keepMember = std::function<bool(const std::vector<std::string>& path)>;

// Parses `text` (a leading byte-order mark is dropped), keeping only the
// members `keep` accepts. Error: the parser's message.
result<chromeJson> parseChromeJson(std::string_view text, const keepMember& keep);

// The member `key` of `j` when `j` is an object holding it, else nullptr.
const chromeJson* member(const chromeJson& j, std::string_view key);

}  // namespace tolm::split
