// Secrets are sealed with AES-256-GCM under a random key. The key lives in
// the desktop's Secret Service when one runs, and otherwise in a file in the
// data folder that only the user can read. The blob is
//   version (1 byte) | nonce (12) | cipher text | tag (16)
// in standard Base64; the version byte says where the key is and is
// authenticated too, so blobs sealed under the key file keep opening after a
// keyring appears.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <system_error>

#include "base/base64.h"
#include "platform/keyring_linux.h"
#include "platform/platform.h"
#include "platform/sys_linux.h"
#include "platform/texts.h"

namespace tolm::platform {

namespace {

constexpr unsigned char kFileKey = 1;
constexpr unsigned char kKeyringKey = 2;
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

fs::path keyringDir() {
  std::error_code ec;
  fs::path dir = fs::absolute(dataDir(), ec);
  return ec ? dataDir() : dir.lexically_normal();
}

std::optional<std::string> keyringKey() {
  auto key = keyring::lookup(keyringDir());
  if (!key || key->size() != kKeyLen) return std::nullopt;
  return key;
}

// The keyring's key for this data folder, made on first use. A lock on the
// data folder keeps processes and threads that make it at once apart, so they
// all seal with the one the keyring holds.
std::optional<std::string> keyringKeyOrCreate() {
  if (auto key = keyringKey()) return key;
  std::error_code ec;
  fs::create_directories(dataDir(), ec);
  sys::fd dir(::open(dataDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  int locked;
  do {
    locked = ::flock(dir.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return std::nullopt;
  if (auto key = keyringKey()) return key;
  if (!keyring::store(keyringDir(), randomBytes(kKeyLen))) return std::nullopt;
  return keyringKey();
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

std::optional<std::string> seal(unsigned char version, const std::string& key,
                                std::string_view plain) {
  std::string nonce = randomBytes(kNonceLen);
  std::string out(1 + kNonceLen + plain.size() + kTagLen, '\0');
  out[0] = static_cast<char>(version);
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
  if (blob.size() < 1 + kNonceLen + kTagLen) return std::nullopt;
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
  // A keyring that cannot keep the key (locked, the prompt dismissed) leaves
  // the key file.
  if (keyring::running()) {
    if (auto key = keyringKeyOrCreate()) {
      if (auto blob = seal(kKeyringKey, *key, plain)) return base64Encode(*blob);
    }
  }
  auto key = loadOrCreateKey();
  if (!key) return error(kProtectFailed);
  auto blob = seal(kFileKey, *key, plain);
  if (!blob) return error(kProtectFailed);
  return base64Encode(*blob);
}

result<std::string> unprotectSecret(std::string_view text) {
  auto blob = base64Decode(text);
  if (!blob || blob->empty()) return error(kCorrupt);
  // A missing key means another computer or user; don't make a new one here.
  std::optional<std::string> key;
  switch (static_cast<unsigned char>((*blob)[0])) {
    case kFileKey:
      key = readKey(keyPath());
      break;
    case kKeyringKey:
      if (keyring::running()) key = keyringKey();
      break;
  }
  if (!key) return error(std::string(kTexts.secretElsewhere));
  auto plain = unseal(*key, *blob);
  if (!plain) return error(std::string(kTexts.secretElsewhere));
  return std::move(plain).value();
}

}  // namespace tolm::platform
