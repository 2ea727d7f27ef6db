// The key files a page may read, and reading one.
#include <cstdint>

#include "base/base64.h"
#include "base/text.h"
#include "platform/platform.h"
#include "ssh/config.h"
#include "ssh/path.h"

namespace tolm::ssh {
namespace {

constexpr std::string_view kOpenSSHBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSSHEnd = "-----END OPENSSH PRIVATE KEY-----";
// "openssh-key-v1" and its terminating zero byte.
constexpr std::string_view kOpenSSHMagic{"openssh-key-v1\0", 15};

error notAKey() {
  return error("不是有效的私钥文件");
}

}  // namespace

std::set<std::string> allowedKeyPaths(const std::vector<sshHost>& hosts) {
  std::set<std::string> out;
  for (const sshHost& h : hosts) {
    if (!h.Identity.empty()) out.insert(lowerAscii(h.Identity));
  }
  const std::string dir = sshDir();
  for (std::string_view name : kDefaultKeyNames) out.insert(lowerAscii(joinPath(dir, name)));
  return out;
}

result<std::string> pickKeyPath(std::string_view requested, const std::set<std::string>& allowed) {
  if (!requested.empty()) {
    std::string p = resolveIdentity(requested);
    if (allowed.contains(lowerAscii(p))) return p;
    return error("只能读取 SSH 配置里列出的私钥或 ~/.ssh 下的默认私钥");
  }
  const std::string dir = sshDir();
  for (std::string_view name : kDefaultKeyNames) {
    std::string p = joinPath(dir, name);
    std::error_code ec;
    const auto st = fs::status(platform::fromUtf8(p), ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st)) return p;
  }
  return error("~/.ssh 下没有 id_ed25519 / id_ecdsa / id_rsa");
}

result<keyResult> readKeyFile(const std::string& path) {
  std::error_code ec;
  const fs::path file = platform::fromUtf8(path);
  const auto st = fs::status(file, ec);
  if (ec || !fs::exists(st)) return error("找不到私钥文件 " + path);
  // Folders, and devices or FIFOs that would block or never end, are no keys.
  if (!fs::is_regular_file(st)) return notAKey();
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return error("找不到私钥文件 " + path);
  if (size > kMaxKeyFile) return notAKey();
  auto bytes = platform::readFile(file);
  if (!bytes) return bytes.err();
  if (bytes->size() > kMaxKeyFile) return notAKey();  // it grew after the check
  const std::string text(trimSpace(replaceAll(*bytes, "\r\n", "\n")));
  if (text.size() <= 10 || !text.starts_with("-----BEGIN ") ||
      text.find("PRIVATE KEY-----") == std::string::npos) {
    return error("不是 PEM / OpenSSH 格式的私钥（例如 PuTTY 的 .ppk 需要先转换）");
  }
  const bool encrypted = keyEncrypted(text);
  return keyResult{path, text, encrypted};
}

bool keyEncrypted(std::string_view text) {
  if (text.find("ENCRYPTED") != std::string_view::npos) return true;
  const std::size_t b = text.find(kOpenSSHBegin);
  if (b == std::string_view::npos) return false;
  const std::size_t bodyAt = b + kOpenSSHBegin.size();
  const std::size_t e = text.find(kOpenSSHEnd, bodyAt);
  if (e == std::string_view::npos) return false;
  std::string body;
  for (char c : text.substr(bodyAt, e - bodyAt)) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') body += c;
  }
  const auto raw = base64Decode(body);
  if (!raw || raw->size() <= 18 || !raw->starts_with(kOpenSSHMagic)) return false;
  const auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>((*raw)[i]));
  };
  const std::size_t at = kOpenSSHMagic.size();
  const std::uint32_t len = (u(at) << 24) | (u(at + 1) << 16) | (u(at + 2) << 8) | u(at + 3);
  const std::size_t rest = raw->size() - (at + 4);
  if (rest < len) return false;
  return !(len == 4 && raw->compare(at + 4, 4, "none") == 0);
}

}  // namespace tolm::ssh
