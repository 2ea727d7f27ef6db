// The key pair the desktop makes for one server: Ed25519, an unencrypted
// OpenSSH private key whose comment is "tolmvps:" and the alias.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "ssh/pubkey.h"

namespace tolm::onboarding {

struct keyPair {
  std::string path;  // the private key file; the public one is path + ".pub"
  ssh::sshPubKey pub;
};

// The openssh-key-v1 private key file text for an Ed25519 key from its 32-byte
// seed, with `comment`; `check` is the 4-byte check value.
std::string opensshEd25519(std::string_view seed, std::string_view pub, std::string_view comment,
                           std::string_view check);

// Generates a pair in `folder` (made 0700 when missing) as "tolmvps_ALIAS",
// or "tolmvps_ALIAS_xxxxxx" when either file exists. The private file is
// owner-only, the public one 0644 ("TYPE BASE64 tolmvps:ALIAS"). Nothing is
// left behind on failure.
result<keyPair> newKeyPair(const std::string& folder, std::string_view alias);

// The public key in PATH.pub.
result<ssh::sshPubKey> readPublicKey(const std::string& privatePath);

}  // namespace tolm::onboarding
