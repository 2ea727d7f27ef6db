// Logins of the stand-in panel: the desktop key file, the optional admin
// password, and the sessions they open.
//
// Thread safety: the free functions are pure or read files; sessions has its
// own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tolmvps {

// True when `key` equals the key in the file, read anew on every call (so a
// changed key applies at once). A file that does not hold exactly 64
// lower-case hexadecimal characters accepts nothing. Constant time in the key.
bool desktopKeyMatches(const std::filesystem::path& keyFile, std::string_view key);

// The answer that proves to the desktop that this panel, listening on `port`,
// holds the key in the file: HMAC-SHA256 under the key of
// "tolm-desktop-proof\n" + port + "\n" + nonce, as lower-case hexadecimal.
// Empty when the file holds no valid key. The port in the message keeps a
// program on another port from passing our answer on as its own.
std::string desktopProof(const std::filesystem::path& keyFile, std::uint16_t port,
                         std::string_view nonce);

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a fresh salt.
std::string hashPassword(std::string_view password);
// True when `password` gives `stored`; false for a malformed `stored`.
bool verifyPassword(std::string_view stored, std::string_view password);

inline constexpr std::string_view kSessionCookie = "tolm_session";

// Open sessions, in memory only: a restarted panel asks for a new login.
class sessions {
 public:
  static constexpr std::size_t kMaxSessions = 1024;

  // A new random session token; the oldest one goes beyond kMaxSessions.
  std::string open();
  bool valid(std::string_view token);
  // Ends a session (logout).
  void close(std::string_view token);

 private:
  std::mutex mu_;
  std::unordered_set<std::string> tokens_;
  std::deque<std::string> order_;
};

// The value of cookie `name` in a Cookie header; empty when absent.
std::string cookieValue(std::string_view header, std::string_view name);

}  // namespace tolmvps
