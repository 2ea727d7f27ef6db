// Reading the user's OpenSSH client configuration: the hosts it names, the
// private key files a page may read, and reading one such key.
//
// Only a subset of the syntax is understood: `Host` blocks, `Include` (with
// globs, four nested levels at most), `Match` as something to skip, keywords in
// any case, `=` separators, a value wrapped in double quotes, and OpenSSH's
// first-value-wins rule. Nothing here writes.
//
// Thread safety: plain functions without shared state; every call reads the
// files anew. The SSH folder comes from the home folder (platform::homeDir).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tolm::ssh {

namespace fs = std::filesystem;

// One block of the configuration.
struct sshBlock {
  std::vector<std::string> patterns;                     // the words after `Host`, as written
  std::map<std::string, std::vector<std::string>> opts;  // lower-case keyword -> values in order
};

// One concrete host that the configuration names.
struct sshHost {
  std::string Alias;     // the pattern as written
  std::string Hostname;  // the address the alias stands for
  int Port = 22;         // 1..65535
  std::string User;
  std::string Identity;  // absolute, cleaned path of the first identity file, or empty

  bool operator==(const sshHost&) const = default;
};

// A private key read for a page.
struct keyResult {
  std::string Path;
  std::string Key;  // LF line ends, trimmed
  bool Encrypted = false;

  bool operator==(const keyResult&) const = default;
};

void to_json(json& j, const sshHost& h);
void to_json(json& j, const keyResult& k);

// Longest line of a configuration file in bytes, not counting its LF; a longer
// one ends the reading of that file, keeping what came before it.
inline constexpr std::size_t kMaxConfigLine = 64 * 1024;
// Largest key file that readKeyFile reads.
inline constexpr std::uintmax_t kMaxKeyFile = 64 * 1024;
// Include lines are followed in files up to this depth (the top file is 0).
inline constexpr int kMaxIncludeDepth = 3;

// The default key names in the SSH folder, in the order they are tried.
inline constexpr std::string_view kDefaultKeyNames[] = {"id_ed25519", "id_ecdsa", "id_rsa"};

// The SSH folder: the home folder joined with ".ssh"; empty when the home
// folder is unknown.
std::string sshDir();
// The user configuration: the SSH folder joined with "config" (the bare
// "config" when there is no home folder).
std::string sshConfigPath();

// Splits one trimmed configuration line into a lower-case keyword and its
// value. The value loses leading blanks and `=`, surrounding white space and
// one pair of enclosing double quotes.
std::pair<std::string, std::string> splitKV(std::string_view line);

// Appends the blocks of the file at `path`, and of the files it includes, to
// `blocks`. Relative Include paths are resolved against `base`; `depth` is 0
// for the top file; Include lines are ignored past kMaxIncludeDepth. Options
// before a file's first Host or Match go to a block for "*" that is put at the
// front of the whole list, so they win over everything. Options after Match
// are skipped until the next Host. A missing or unreadable file, or one that
// is not a regular file, contributes nothing.
void parseSSHConfig(const fs::path& path, const fs::path& base, int depth,
                    std::vector<sshBlock>& blocks);

// Finds the files that one Include word names (the word is already through
// expandHome and joined to the base folder) and hands each file's text, in
// order, to `parse`, which reads it one level deeper into the same parse.
using includeHandler = std::function<void(const std::string& pattern,
                                          const std::function<void(std::istream&)>& parse)>;

// The parse of parseSSHConfig over text read from `in`, with Include words
// handed to `include` (only while `depth` allows another level).
// parseSSHConfig is this with glob(3) and files behind it.
void parseSSHConfigStream(std::istream& in, const fs::path& base, int depth,
                          std::vector<sshBlock>& blocks, const includeHandler& include);

// True when `host` matches the list: at least one plain pattern matches and no
// negated (`!`) pattern does. Case-insensitive; `*` and `?` do not cross `/`;
// bracket classes and backslash escapes work; a malformed pattern matches
// nothing.
bool matchesPatterns(const std::vector<std::string>& patterns, std::string_view host);

// The first value of `keyword` (lower case) for `host`: from the first block
// in list order that matches and has the keyword. Empty when none has it.
std::string first(std::string_view host, std::string_view keyword,
                  const std::vector<sshBlock>& blocks);

// `~`, `~/...` and `~\...` to the home folder; otherwise every `%d` and then
// every `${HOME}` becomes the home folder.
std::string expandHome(std::string_view path);
// An identity file path made absolute (relative ones are in the SSH folder)
// and cleaned; empty stays empty.
std::string resolveIdentity(std::string_view path);

// The concrete hosts of the configuration at `path` (its folder is the base
// for relative includes), in the order they first appear. Patterns with `*`,
// `?` or `!`, repeated aliases and hosts reached through ProxyJump or
// ProxyCommand are left out. Empty when the file is missing.
std::vector<sshHost> loadSSHHosts(const fs::path& path);
// The same list for blocks already parsed.
std::vector<sshHost> hostsFromBlocks(const std::vector<sshBlock>& blocks);

// The lower-case paths a page may read: every host's identity file and the
// default key names in the SSH folder.
std::set<std::string> allowedKeyPaths(const std::vector<sshHost>& hosts);

// The key file to read: `requested` when it is in `allowed`, or with an empty
// request the first default key file that exists.
result<std::string> pickKeyPath(std::string_view requested, const std::set<std::string>& allowed);

// Reads a PEM or OpenSSH private key of at most 64 KiB.
result<keyResult> readKeyFile(const std::string& path);

// True when the key text needs a passphrase.
bool keyEncrypted(std::string_view text);

}  // namespace tolm::ssh
