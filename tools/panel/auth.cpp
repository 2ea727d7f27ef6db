/*
 * Checks the desktop key and the admin password, and tracks the sessions that logins open. Key
 * material is read or derived first and then compared in constant time, as fixed-length lower-case
 * hex text. A missing key file, a malformed stored hash or a failed OpenSSL call turns into an
 * empty string or false, which callers treat as refusal. Sessions live in two containers that
 * change together under one mutex: a set for lookup and a queue for age.
 */
#include "auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <sstream>

#include "base/hex.h"
#include "base/text.h"
#include "platform/platform.h"

namespace tolmvps {

namespace {

// Applies to new hashes only. Verification uses the count stored in each hash, so changing this
// leaves existing passwords working.
constexpr int kIterations = 200000;
constexpr std::size_t kHashBytes = 32;

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  unsigned char out[kHashBytes];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out,
                        out) != 1) {
    return {};
  }
  return tolm::lowerHex(out, sizeof out);
}

bool equalConstantTime(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp needs equal lengths, hence the size test first. That test reveals only the
  // length, which is a fixed 64 digits for the expected value in both uses.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The key in the file, read anew on every call; empty unless the file holds
// exactly 64 lower-case hexadecimal characters.
std::string readDesktopKey(const std::filesystem::path& keyFile) {
  std::ifstream in(keyFile, std::ios::binary);
  if (!in) return {};
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer ends the read in a failed state, so gcount, not the stream's
  // state, tells how much arrived. Without the resize the leftover zero bytes would spoil the hex
  // check.
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::string_view key = tolm::trimSpace(text);
  return tolm::isLowerHex(key, 64) ? std::string(key) : std::string();
}

}  // namespace

bool desktopKeyMatches(const std::filesystem::path& keyFile, std::string_view key) {
  std::string want = readDesktopKey(keyFile);
  // The empty test matters: without it an unreadable key file would match an empty key.
  return !want.empty() && equalConstantTime(want, key);
}

std::string desktopProof(const std::filesystem::path& keyFile, std::uint16_t port,
                         std::string_view nonce) {
  std::string key = readDesktopKey(keyFile);
  if (key.empty()) return {};
  std::string message = "tolm-desktop-proof\n" + std::to_string(port) + "\n" + std::string(nonce);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The key goes in as its 64 hex characters, not as 32 decoded bytes; the other side must do the
  // same to get an equal proof.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
           &n) == nullptr) {
    return {};
  }
  return tolm::lowerHex(mac, n);
}

std::string hashPassword(std::string_view password) {
  // The salt's hex text itself is hashed, and verifyPassword passes the same text back, so neither
  // side may decode it alone.
  std::string salt = tolm::platform::randomHex(16);
  return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + salt + "$" +
         pbkdf2(password, salt, kIterations);
}

bool verifyPassword(std::string_view stored, std::string_view password) {
  auto parts = tolm::splitOn(stored, '$');
  long long iterations = 0;
  // The bounds on the count keep the later cast to int in range and limit how long one check can
  // run.
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256" ||
      !tolm::parseInt(parts[1], 1000, 10000000, iterations) || parts[2].empty() ||
      !tolm::isLowerHex(parts[3], 2 * kHashBytes)) {
    return false;
  }
  // If the derivation fails it gives an empty string, which differs in length from the 64 digits
  // and so is refused.
  return equalConstantTime(pbkdf2(password, parts[2], static_cast<int>(iterations)), parts[3]);
}

std::string sessions::open() {
  std::string token = tolm::platform::randomHex(32);
  std::lock_guard lk(mu_);
  tokens_.insert(token);
  order_.push_back(token);
  // Eviction goes by opening order, not by last use: opening session 1025 ends the oldest even if
  // it is active.
  while (order_.size() > kMaxSessions) {
    tokens_.erase(order_.front());
    order_.pop_front();
  }
  return token;
}

bool sessions::valid(std::string_view token) {
  if (token.empty()) return false;
  std::lock_guard lk(mu_);
  return tokens_.count(std::string(token)) != 0;
}

void sessions::close(std::string_view token) {
  std::lock_guard lk(mu_);
  if (tokens_.erase(std::string(token)) == 0) return;
  // The queue must lose the token too, or ended sessions would count towards the limit and push
  // out live ones early. The scan covers at most kMaxSessions entries.
  std::erase(order_, std::string(token));
}

std::string cookieValue(std::string_view header, std::string_view name) {
  for (const std::string& part : tolm::splitOn(header, ';')) {
    std::string_view p = tolm::trimSpace(part);
    auto eq = p.find('=');
    // Splits at the first '=', so a value may contain more of them. The name must match exactly,
    // and the first match wins.
    if (eq != std::string_view::npos && p.substr(0, eq) == name)
      return std::string(p.substr(eq + 1));
  }
  return {};
}

}  // namespace tolmvps
