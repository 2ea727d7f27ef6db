// The desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) as the
// home of the key that seals stored secrets: it is unlocked with the user's
// login, where a key file is only as safe as the home folder.
//
// Thread safety: any thread; libsecret's calls wait on a context of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolm::platform::keyring {

// True when a Secret Service owns its name on the session bus. Nothing is
// started for the question: a bus that would only activate one counts as
// none, so a session without a keyring never sees a prompt to make one.
bool running();

// The key kept for the data folder `dir`, or nullopt when there is none or the
// service cannot be asked.
std::optional<std::string> lookup(const std::filesystem::path& dir);

// Keeps `key` for `dir` in the default collection, replacing an older one.
bool store(const std::filesystem::path& dir, const std::string& key);

}  // namespace tolm::platform::keyring
