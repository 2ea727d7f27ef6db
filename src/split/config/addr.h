// IP addresses and networks of the expected-exit lists.
//
// One address has one value: an IPv4 address written in its IPv4-mapped IPv6
// form (::ffff:192.0.2.1) is the IPv4 address, so it compares equal to it and
// prints as dotted decimal. IPv6 prints in the RFC 5952 form. Zones
// ("fe80::1%eth0") are refused: a public exit address never has one.
//
// Thread safety: plain functions on values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolm::split {

struct ipAddr {
  bool v4 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first 4; the rest stay 0

  bool operator==(const ipAddr&) const = default;
};

struct ipNet {
  ipAddr addr;  // host bits are always 0
  int bits = 0;

  bool operator==(const ipNet&) const = default;
};

// Dotted decimal (four parts, no leading zeros) or IPv6 text, whole.
std::optional<ipAddr> parseIP(std::string_view text);
// "address/length" with the host bits cleared. An IPv4-mapped IPv6 network of
// length 96 or more becomes the IPv4 network it covers.
std::optional<ipNet> parseNet(std::string_view text);
std::string ipText(const ipAddr& a);
std::string netText(const ipNet& n);
bool netContains(const ipNet& n, const ipAddr& a);

// The expected-exit text as typed: fields separated by ASCII commas and
// semicolons, full-width commas and white space. Returns 1 to 8 distinct
// entries in their first order, each an address or a network (at least /16 for
// IPv4, /48 for IPv6) in canonical text. Fails on the first bad field.
result<std::vector<std::string>> parseExpect(std::string_view text);

// True when `ip` (trimmed) is one of the entries or inside one of their
// networks. Entries that do not parse are skipped; an ip that does not parse
// is never allowed.
bool ipAllowed(std::string_view ip, const std::vector<std::string>& entries);

}  // namespace tolm::split
