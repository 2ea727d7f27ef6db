// Choosing the SSH alias of a new server, and finding a host the
// configuration already has for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolm::onboarding {

// Every Host pattern of the configuration at `path` (includes count; a
// leading block of global options gives "*"), in block order.
std::vector<std::string> configPatterns(const std::string& path);

// True when a pattern other than a negated one or a bare "*" claims `alias`.
bool aliasTaken(std::string_view alias, const std::vector<std::string>& patterns);

// An alias made from the display name: lower-case ASCII letters and digits,
// separators collapsed into single hyphens, at most 24 characters; from the
// host ("vps-203-0-113-10") when the name gives nothing.
std::string aliasBase(std::string_view name, std::string_view host);

// `base`, else base-2 ... base-99, else "tolmvps-" and 8 random hex digits.
std::string uniqueAlias(std::string_view base, const std::vector<std::string>& patterns);

// The alias of the first configured host for this host (case-insensitive,
// brackets ignored), port and user (exact); empty when there is none.
std::string sameServer(const std::string& path, std::string_view host, int port,
                       std::string_view user);

}  // namespace tolm::onboarding
