// Secrets are sealed with AES-256-GCM under a random key kept in the data
// folder, readable by the user only. The blob is
//   version (1 byte) | nonce (12) | cipher text | tag (16)
// in standard Base64; the version byte is authenticated too.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <system_error>

#include "base/base64.h"
#include "platform/platform.h"
#include "platform/sys_linux.h"
#include "platform/texts.h"

namespace tolm::platform {

namespace {

constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;

const char kProtectFailed[] = "加密密码失败";
const char kCorrupt[] = "保存的密码已损坏";

fs::path keyPath() {
  return dataDir() / "secret.key";
}

std::optional<std::string> readKey(const fs::path& path) {
  auto bytes = readFile(path);
  if (!bytes || bytes->size() != kKeyLen) return std::nullopt;
  return std::move(bytes).value();
}

// Another process may create the key at the same moment: each writes its own
// temporary file and links it into place, and whoever loses reads the
// winner's key.
std::optional<std::string> loadOrCreateKey() {
  fs::path path = keyPath();
  if (auto key = readKey(path)) return key;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path tmp = path.parent_path() / (".secret.key.tmp-" + randomHex(6));
  std::string key = randomBytes(kKeyLen);
  if (!writePrivateFile(tmp, key)) return std::nullopt;
  {
    sys::fd f(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
    if (f) ::fsync(f.get());
  }
  int linked = ::link(tmp.c_str(), path.c_str());
  ::unlink(tmp.c_str());
  if (linked != 0 && errno != EEXIST) return std::nullopt;
  return readKey(path);
}

struct ctxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using cipherCtx = std::unique_ptr<EVP_CIPHER_CTX, ctxFree>;

const auto* uc(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
auto* uc(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

std::optional<std::string> seal(const std::string& key, std::string_view plain) {
  std::string nonce = randomBytes(kNonceLen);
  std::string out(1 + kNonceLen + plain.size() + kTagLen, '\0');
  out[0] = static_cast<char>(kVersion);
  out.replace(1, kNonceLen, nonce);
  cipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  unsigned char* body = uc(out) + 1 + kNonceLen;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, uc(key), uc(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, uc(out), 1) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, body + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> unseal(const std::string& key, const std::string& blob) {
  if (blob.size() < 1 + kNonceLen + kTagLen || static_cast<unsigned char>(blob[0]) != kVersion) {
    return std::nullopt;
  }
  std::size_t bodyLen = blob.size() - 1 - kNonceLen - kTagLen;
  const unsigned char* nonce = uc(blob) + 1;
  const unsigned char* body = nonce + kNonceLen;
  std::string tag = blob.substr(blob.size() - kTagLen);
  std::string plain(bodyLen, '\0');
  cipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, uc(key), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, uc(blob), 1) != 1 ||
      EVP_DecryptUpdate(ctx.get(), uc(plain), &len, body, static_cast<int>(bodyLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, uc(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), uc(plain) + len, &len) != 1) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace

result<std::string> protectSecret(std::string_view plain) {
  if (plain.size() > static_cast<std::size_t>(INT32_MAX)) return error(kProtectFailed);
  auto key = loadOrCreateKey();
  if (!key) return error(kProtectFailed);
  auto blob = seal(*key, plain);
  if (!blob) return error(kProtectFailed);
  return base64Encode(*blob);
}

result<std::string> unprotectSecret(std::string_view text) {
  auto blob = base64Decode(text);
  if (!blob || blob->empty()) return error(kCorrupt);
  // A missing key means another computer or user; don't make a new one here.
  auto key = readKey(keyPath());
  if (!key) return error(std::string(kTexts.secretElsewhere));
  auto plain = unseal(*key, *blob);
  if (!plain) return error(std::string(kTexts.secretElsewhere));
  return std::move(plain).value();
}

}  // namespace tolm::platform
