#include "onboarding/keypair.h"

#include <openssl/evp.h>

#include <filesystem>
#include <memory>

#include "base/base64.h"
#include "base/text.h"
#include "platform/platform.h"
#include "ssh/path.h"

namespace tolm::onboarding {

namespace fs = std::filesystem;

namespace {

struct pkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// The 32-byte public key of an Ed25519 seed.
result<std::string> ed25519Public(std::string_view seed) {
  std::unique_ptr<EVP_PKEY, pkeyFree> k(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
  if (!k) return error("Ed25519 key generation failed");
  std::string pub(32, '\0');
  std::size_t n = pub.size();
  if (EVP_PKEY_get_raw_public_key(k.get(), reinterpret_cast<unsigned char*>(pub.data()), &n) != 1 ||
      n != 32) {
    return error("Ed25519 key generation failed");
  }
  return pub;
}

std::string ed25519Blob(std::string_view pub) {
  std::string b;
  ssh::putSSHString(b, "ssh-ed25519");
  ssh::putSSHString(b, pub);
  return b;
}

// Makes `folder` and its missing parents with mode 0700.
status makeFolder(const fs::path& folder) {
  std::error_code ec;
  fs::path p;
  for (const fs::path& part : folder) {
    p /= part;
    if (fs::exists(p, ec)) continue;
    if (!fs::create_directory(p, ec) && ec) {
      return error("建不了文件夹 " + p.string() + "：" + ec.message());
    }
    fs::permissions(p, fs::perms::owner_all, ec);
  }
  return {};
}

}  // namespace

std::string opensshEd25519(std::string_view seed, std::string_view pub, std::string_view comment,
                           std::string_view check) {
  std::string priv;
  priv.append(check);
  priv.append(check);
  ssh::putSSHString(priv, "ssh-ed25519");
  ssh::putSSHString(priv, pub);
  ssh::putSSHString(priv, std::string(seed) + std::string(pub));
  ssh::putSSHString(priv, comment);
  // Padded with 1, 2, 3, ... to the cipher's block size (8 for "none").
  for (char pad = 1; priv.size() % 8 != 0; ++pad) priv.push_back(pad);

  std::string body("openssh-key-v1", 15);  // with its terminating zero byte
  ssh::putSSHString(body, "none");
  ssh::putSSHString(body, "none");
  ssh::putSSHString(body, "");
  ssh::putUint32(body, 1);
  ssh::putSSHString(body, ed25519Blob(pub));
  ssh::putSSHString(body, priv);

  const std::string b64 = base64Encode(body);
  std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  out += "-----END OPENSSH PRIVATE KEY-----\n";
  return out;
}

result<keyPair> newKeyPair(const std::string& folder, std::string_view alias) {
  if (status s = makeFolder(folder); !s) return s.err();
  const std::string seed = platform::randomBytes(32);
  result<std::string> pub = ed25519Public(seed);
  if (!pub) return pub.err();
  const std::string comment = "tolmvps:" + std::string(alias);
  const std::string text = opensshEd25519(seed, *pub, comment, platform::randomBytes(4));

  std::string path = ssh::joinPath(folder, "tolmvps_" + std::string(alias));
  std::error_code ec;
  while (fs::exists(path, ec) || fs::exists(path + ".pub", ec)) {
    path = ssh::joinPath(folder, "tolmvps_" + std::string(alias) + "_" + platform::randomHex(3));
  }
  if (status s = platform::writePrivateFile(path, text); !s) return s.err();
  const ssh::sshPubKey key{"ssh-ed25519", ed25519Blob(*pub)};
  const std::string pubLine = ssh::authorizedForm(key) + " " + comment + "\n";
  if (status s = platform::writeFileAtomic(path + ".pub", pubLine, 0644); !s) {
    fs::remove(path, ec);
    return s.err();
  }
  return keyPair{path, key};
}

result<ssh::sshPubKey> readPublicKey(const std::string& privatePath) {
  result<std::string> text = platform::readFile(privatePath + ".pub");
  if (!text) return text.err();
  return ssh::parseAuthorizedKey(*text);
}

}  // namespace tolm::onboarding
