#include "ssh/pubkey.h"

#include <openssl/evp.h>

#include "base/base64.h"
#include "base/text.h"

namespace tolm::ssh {

void putUint32(std::string& out, unsigned long v) {
  out.push_back(static_cast<char>((v >> 24) & 0xff));
  out.push_back(static_cast<char>((v >> 16) & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

void putSSHString(std::string& out, std::string_view s) {
  putUint32(out, s.size());
  out.append(s);
}

bool getSSHString(std::string_view data, std::size_t& pos, std::string_view& out) {
  if (data.size() < pos || data.size() - pos < 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + pos);
  const std::size_t n = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                        (std::size_t{p[2]} << 8) | std::size_t{p[3]};
  if (data.size() - pos - 4 < n) return false;
  out = data.substr(pos + 4, n);
  pos += 4 + n;
  return true;
}

result<sshPubKey> pubKeyFromBlob(std::string_view blob) {
  std::size_t pos = 0;
  std::string_view type;
  if (!getSSHString(blob, pos, type) || type.empty() || pos == blob.size()) {
    return error("not an SSH public key");
  }
  return sshPubKey{std::string(type), std::string(blob)};
}

result<sshPubKey> pubKeyFromFields(std::string_view type, std::string_view base64) {
  std::optional<std::string> blob = base64Decode(base64);
  if (!blob) return error("key data is not Base64");
  result<sshPubKey> key = pubKeyFromBlob(*blob);
  if (!key) return key;
  if (key->type != type) return error("key type " + std::string(type) + " does not match its data");
  return key;
}

result<sshPubKey> parseAuthorizedKey(std::string_view text) {
  for (const std::string& raw : splitOn(text, '\n')) {
    const std::string_view line = trimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string> f = splitFields(line);
    // Options may come first; the key is the first pair of fields that parses.
    for (std::size_t i = 0; i + 1 < f.size(); ++i) {
      result<sshPubKey> key = pubKeyFromFields(f[i], f[i + 1]);
      if (key) return key;
    }
    return error("no public key in the line");
  }
  return error("no public key found");
}

std::string authorizedForm(const sshPubKey& key) {
  return key.type + " " + base64Encode(key.blob);
}

std::string fingerprintSHA256(const sshPubKey& key) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(key.blob.data(), key.blob.size(), md, &n, EVP_sha256(), nullptr);
  std::string b64 = base64Encode(std::string_view(reinterpret_cast<const char*>(md), n));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

}  // namespace tolm::ssh
