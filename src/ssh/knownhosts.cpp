#include "ssh/knownhosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <filesystem>

#include "base/base64.h"
#include "base/text.h"
#include "platform/platform.h"

namespace tolm::ssh {

namespace {

enum class marker { none, revoked, ca };

struct entry {
  marker mark = marker::none;
  std::string hosts;
  sshPubKey key;
};

// A hashed name: "|1|" Base64(salt) "|" Base64(HMAC-SHA1(salt, name)).
result<bool> hashedMatch(std::string_view field, std::string_view name) {
  const std::vector<std::string> parts = splitOn(field.substr(3), '|');
  if (parts.size() != 2) return error("bad hashed host name");
  const std::optional<std::string> salt = base64Decode(parts[0]);
  const std::optional<std::string> want = base64Decode(parts[1]);
  if (!salt || !want || salt->size() != 20 || want->size() != 20) {
    return error("bad hashed host name");
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
       reinterpret_cast<const unsigned char*>(name.data()), name.size(), md, &n);
  return std::string(reinterpret_cast<const char*>(md), n) == *want;
}

// OpenSSH's host patterns: `*` and `?` only (brackets are literal, as in
// "[host]:port"), compared in lower case.
bool wildMatch(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// A comma-separated list: some plain pattern matches and no negated one does.
bool listMatch(std::string_view hosts, std::string_view name) {
  bool hit = false;
  for (const std::string& raw : splitOn(hosts, ',')) {
    const std::string p = lowerAscii(raw);
    if (p.starts_with('!')) {
      if (wildMatch(std::string_view(p).substr(1), name)) return false;
    } else if (!p.empty() && wildMatch(p, name)) {
      hit = true;
    }
  }
  return hit;
}

result<bool> hostsMatch(std::string_view hosts, std::string_view name) {
  if (hosts.starts_with("|1|")) return hashedMatch(hosts, name);
  return listMatch(hosts, name);
}

result<entry> parseLine(std::string_view line) {
  std::vector<std::string> f = splitFields(line);
  entry e;
  if (!f.empty() && f[0].starts_with("@")) {
    if (f[0] == "@revoked") {
      e.mark = marker::revoked;
    } else if (f[0] == "@cert-authority") {
      e.mark = marker::ca;
    } else {
      return error("unknown marker " + f[0]);
    }
    f.erase(f.begin());
  }
  if (f.size() < 3) return error("missing fields");
  result<sshPubKey> key = pubKeyFromFields(f[1], f[2]);
  if (!key) return key.err();
  e.hosts = f[0];
  e.key = std::move(*key);
  return e;
}

}  // namespace

std::string hostAddr(std::string_view host, int port) {
  const std::string h(host);
  const std::string p = std::to_string(port);
  return h.find(':') != std::string::npos ? "[" + h + "]:" + p : h + ":" + p;
}

std::string knownHostsName(std::string_view host, int port) {
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::string knownHostsLine(std::string_view host, int port, const sshPubKey& key) {
  return knownHostsName(host, port) + " " + authorizedForm(key);
}

result<knownResult> knownStateText(std::string_view text, const std::string& path,
                                   std::string_view name, const sshPubKey& key) {
  const std::string lname = lowerAscii(name);
  bool found = false, sameType = false, revoked = false;
  std::vector<std::string> types;
  int lineNo = 0;
  for (const std::string& raw : splitOn(stripBOM(text), '\n')) {
    ++lineNo;
    const std::string_view line = trimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    result<entry> e = parseLine(line);
    if (!e) {
      return error("读不了 " + path + "：line " + std::to_string(lineNo) + ": " + e.err().message);
    }
    result<bool> hit = hostsMatch(e->hosts, lname);
    if (!hit) {
      return error("读不了 " + path + "：line " + std::to_string(lineNo) + ": " +
                   hit.err().message);
    }
    // A CA key vouches for certificates only, never for a plain host key.
    if (!*hit || e->mark == marker::ca) continue;
    if (e->mark == marker::revoked) {
      revoked = revoked || e->key == key;
      continue;
    }
    if (e->key == key) {
      found = true;
      continue;
    }
    if (e->key.type == key.type) sameType = true;
    if (std::find(types.begin(), types.end(), e->key.type) == types.end()) {
      types.push_back(e->key.type);
    }
  }
  knownResult r;
  if (revoked) {
    r.state = knownStatus::mismatch;
  } else if (found) {
    r.state = knownStatus::match;
  } else if (!types.empty()) {
    r.state = knownStatus::mismatch;
    if (!sameType) r.types = std::move(types);
  }
  return r;
}

result<knownResult> knownState(const std::string& path, std::string_view host,
                               std::string_view remoteAddr, const sshPubKey& key, int port) {
  std::error_code ec;
  const std::filesystem::path file = platform::fromUtf8(path);
  if (!std::filesystem::exists(file, ec) && !ec) return knownResult{};
  result<std::string> text = platform::readFile(file);
  if (!text) {
    if (text.err().has(platform::kNotFound)) return knownResult{};
    return error("读不了 " + path + "：" + text.err().message);
  }
  std::string name;
  if (!host.empty()) {
    name = knownHostsName(host, port);
  } else {
    // "ip:port" or "[ip]:port" of the connection.
    std::string_view a = remoteAddr;
    const std::size_t colon = a.rfind(':');
    std::string_view h = colon == std::string_view::npos ? a : a.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    name = knownHostsName(h, port);
  }
  return knownStateText(*text, path, name, key);
}

}  // namespace tolm::ssh
