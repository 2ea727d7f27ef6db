// The user's known_hosts: the line the add pipeline writes, and what the file
// already says about a host's key.
//
// knownState reads the file itself, with OpenSSH's rules: comma-separated
// host patterns with globs and `!`, "[host]:port" names, hashed names
// ("|1|salt|hash", HMAC-SHA1), and the @revoked and @cert-authority markers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ssh/pubkey.h"

namespace tolm::ssh {

// "host:port", with the host in brackets when it holds a colon.
std::string hostAddr(std::string_view host, int port);
// The host as known_hosts writes it: bare for port 22, else "[host]:port".
std::string knownHostsName(std::string_view host, int port);
// "NAME TYPE BASE64", not hashed.
std::string knownHostsLine(std::string_view host, int port, const sshPubKey& key);

enum class knownStatus { fresh, match, mismatch };  // "new", "match", "mismatch"

struct knownResult {
  knownStatus state = knownStatus::fresh;
  // For a mismatch: the key types recorded for the host, in file order, when
  // none of them has the presented key's type; empty otherwise.
  std::vector<std::string> types;
};

// What `path` records for `host` on `port` compared with `key`. The remote
// address is looked at only when `host` is empty. A missing file is "new";
// a file that exists but cannot be read or parsed is the error
// "读不了 PATH：REASON".
result<knownResult> knownState(const std::string& path, std::string_view host,
                               std::string_view remoteAddr, const sshPubKey& key, int port);

// The same check over the file's text (`path` only names it in errors).
result<knownResult> knownStateText(std::string_view text, const std::string& path,
                                   std::string_view name, const sshPubKey& key);

}  // namespace tolm::ssh
