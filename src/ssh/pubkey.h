// An SSH public key as plain data: its algorithm name and its wire encoding
// (the "blob" of authorized_keys and known_hosts lines).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolm::ssh {

struct sshPubKey {
  std::string type;  // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  std::string blob;  // the key's wire encoding (raw bytes)

  bool empty() const { return blob.empty(); }
  bool operator==(const sshPubKey&) const = default;
};

// The key from its wire encoding; the type is the encoding's first string.
result<sshPubKey> pubKeyFromBlob(std::string_view blob);
// The key of "TYPE BASE64": the Base64 must decode to a blob of that type.
result<sshPubKey> pubKeyFromFields(std::string_view type, std::string_view base64);
// The first key entry of authorized-keys text (options before the type and a
// comment after the blob are allowed; blank and # lines are skipped).
result<sshPubKey> parseAuthorizedKey(std::string_view text);

// "TYPE BASE64".
std::string authorizedForm(const sshPubKey& key);
// "SHA256:" and the unpadded standard Base64 of the blob's SHA-256 digest.
std::string fingerprintSHA256(const sshPubKey& key);

// SSH wire-format pieces: a 32-bit big-endian length and the bytes.
void putSSHString(std::string& out, std::string_view s);
void putUint32(std::string& out, unsigned long v);
// Reads one string at `pos`, advancing it; false when the data is short.
bool getSSHString(std::string_view data, std::size_t& pos, std::string_view& out);

}  // namespace tolm::ssh
