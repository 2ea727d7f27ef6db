/*
 * Converts typed addresses and networks to values and back to one canonical text, and decides
 * whether an address is on an expected-exit list. parseIP and parseNet share the strict parsers
 * for both families and fold IPv4-mapped input into IPv4. parseExpect uses them to check,
 * normalise and deduplicate what was typed; ipAllowed later parses those stored entries again and
 * compares values, not text. Nothing is shared between calls.
 */
#include "split/config/addr.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "base/utf8.h"

namespace tolm::split {
namespace {

constexpr int kMinBits4 = 16;
constexpr int kMinBits6 = 48;
constexpr std::size_t kMaxEntries = 8;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number without leading zeros, at most `max`.
std::optional<int> parseDecimal(std::string_view s, int max) {
  // Three digits at most keep v below 1000, so the sum cannot overflow before it is compared with
  // max. "0" passes, "01" does not.
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

std::optional<std::array<std::uint8_t, 4>> parseV4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t part = 0; part < 4; ++part) {
    std::size_t dot = s.find('.');
    // The first three parts must be followed by a dot and the last must not: "1.2.3" fails at its
    // third part, "1.2.3.4.5" at its fourth.
    if ((part < 3) == (dot == std::string_view::npos)) return std::nullopt;
    auto v = parseDecimal(s.substr(0, dot), 255);
    if (!v) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(*v);
    s = part < 3 ? s.substr(dot + 1) : std::string_view();
  }
  return out;
}

// RFC 4291 text: up to eight groups of 1 to 4 hex digits, one "::" for a run
// of zero groups, and optionally dotted decimal for the last 32 bits.
std::optional<std::array<std::uint8_t, 16>> parseV6(std::string_view s) {
  std::array<std::uint16_t, 8> groups{};
  int n = 0;
  // Index in groups where the "::" stands, or -1 while none was seen. Groups are stored without
  // the gap and spread out at the end.
  int gap = -1;
  std::size_t i = 0;
  // The loop looks for "::" only after a group, so one at the very start is taken here. A single
  // leading colon leaves an empty piece, which the loop refuses.
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    gap = 0;
    i = 2;
  }
  while (i < s.size()) {
    std::size_t j = s.find(':', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view piece = s.substr(i, j - i);
    if (piece.find('.') != std::string_view::npos) {
      // Dotted decimal must be the last piece and fills two groups, so at most six may come before
      // it.
      if (j != s.size() || n > 6) return std::nullopt;
      auto v4 = parseV4(piece);
      if (!v4) return std::nullopt;
      groups[n++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[n++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      i = j;
      break;
    }
    if (piece.empty() || piece.size() > 4 || n == 8) return std::nullopt;
    unsigned v = 0;
    for (char c : piece) {
      int h = hexValue(c);
      if (h < 0) return std::nullopt;
      v = v << 4 | static_cast<unsigned>(h);
    }
    groups[n++] = static_cast<std::uint16_t>(v);
    i = j;
    if (i == s.size()) break;
    // A "::" may end the text, as in "2001:db8::", but a single trailing colon is refused below. A
    // second "::" is refused because the zeros could not be divided between the two.
    if (i + 1 < s.size() && s[i + 1] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = n;
      i += 2;
    } else {
      ++i;
      if (i == s.size()) return std::nullopt;
    }
  }
  if (i != s.size()) return std::nullopt;
  // Without a gap all eight groups must be present. With one, at most seven, since "::" has to
  // stand for at least one zero group.
  if (gap < 0 ? n != 8 : n > 7) return std::nullopt;
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    // For "2001:db8::1", n is 3 and gap is 2: the first two groups go to the front, the last one
    // to index 7, and the zeros between are already there.
    std::copy(groups.begin(), groups.begin() + gap, full.begin());
    std::copy(groups.begin() + gap, groups.begin() + n, full.end() - (n - gap));
  }
  std::array<std::uint8_t, 16> out{};
  for (int g = 0; g < 8; ++g) {
    out[2 * g] = static_cast<std::uint8_t>(full[g] >> 8);
    out[2 * g + 1] = static_cast<std::uint8_t>(full[g] & 0xFF);
  }
  return out;
}

bool isMapped(const std::array<std::uint8_t, 16>& b) {
  return std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
         b[10] == 0xFF && b[11] == 0xFF;
}

ipAddr fromV4(const std::array<std::uint8_t, 4>& b) {
  ipAddr a;
  a.v4 = true;
  std::copy(b.begin(), b.end(), a.bytes.begin());
  return a;
}

ipAddr fromV6(const std::array<std::uint8_t, 16>& b) {
  if (isMapped(b)) return fromV4({b[12], b[13], b[14], b[15]});
  ipAddr a;
  a.bytes = b;
  return a;
}

void clearHostBits(ipAddr& a, int bits) {
  for (int i = 0; i < 16; ++i) {
    // Number of leading bits kept in byte i. For a /20, bytes 0 and 1 keep 8 (mask 0xFF), byte 2
    // keeps 4 (0xFF00 >> 4, cut to 0xF0) and the others keep none (0x00).
    int keep = std::clamp(bits - 8 * i, 0, 8);
    a.bytes[i] &= static_cast<std::uint8_t>(0xFF00 >> keep);
  }
}

bool samePrefix(const ipAddr& x, const ipAddr& y, int bits) {
  ipAddr a = x;
  ipAddr b = y;
  clearHostBits(a, bits);
  clearHostBits(b, bits);
  return a.bytes == b.bytes;
}

// Decodes whole runes because the full-width comma takes several bytes. Empty fields are dropped,
// so "a, b" and a trailing comma give no extra entries.
std::vector<std::string> expectFields(std::string_view text) {
  std::vector<std::string> fields;
  std::string cur;
  for (std::size_t i = 0; i < text.size();) {
    rune r = runeAt(text, i);
    if (r.cp == ',' || r.cp == ';' || r.cp == 0xFF0C || isSpaceRune(r.cp)) {
      if (!cur.empty()) fields.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(text.substr(i, r.len));
    }
    i += r.len;
  }
  if (!cur.empty()) fields.push_back(std::move(cur));
  return fields;
}

}  // namespace

std::optional<ipAddr> parseIP(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    auto b = parseV6(text);
    if (!b) return std::nullopt;
    return fromV6(*b);
  }
  auto b = parseV4(text);
  if (!b) return std::nullopt;
  return fromV4(*b);
}

std::optional<ipNet> parseNet(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view addr = text.substr(0, slash);
  std::string_view len = text.substr(slash + 1);
  ipNet n;
  if (addr.find(':') != std::string_view::npos) {
    auto b = parseV6(addr);
    auto bits = parseDecimal(len, 128);
    if (!b || !bits) return std::nullopt;
    if (isMapped(*b) && *bits >= 96) {
      n.addr = fromV4({(*b)[12], (*b)[13], (*b)[14], (*b)[15]});
      n.bits = *bits - 96;
    } else {
      n.addr.bytes = *b;
      n.bits = *bits;
    }
  } else {
    auto b = parseV4(addr);
    auto bits = parseDecimal(len, 32);
    if (!b || !bits) return std::nullopt;
    n.addr = fromV4(*b);
    n.bits = *bits;
  }
  clearHostBits(n.addr, n.bits);
  return n;
}

std::string ipText(const ipAddr& a) {
  char buf[8];
  std::string out;
  if (a.v4) {
    for (int i = 0; i < 4; ++i) {
      std::snprintf(buf, sizeof buf, i == 0 ? "%u" : ".%u", unsigned{a.bytes[i]});
      out += buf;
    }
    return out;
  }
  unsigned g[8];
  for (int i = 0; i < 8; ++i) g[i] = unsigned{a.bytes[2 * i]} << 8 | a.bytes[2 * i + 1];
  // The longest run of two or more zero groups becomes "::"; the first wins a tie.
  int best = -1;
  // Starting at 1 means a lone zero group is printed as "0" and never shortened.
  int bestLen = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j;
  }
  for (int i = 0; i < 8; ++i) {
    // For 2001:db8:0:0:0:0:0:1 the run starts at 2 with length 5; i moves to 6 and the loop's
    // increment to 7. The next group adds no colon, because the text already ends in one.
    if (i == best) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

std::string netText(const ipNet& n) {
  return ipText(n.addr) + "/" + std::to_string(n.bits);
}

bool netContains(const ipNet& n, const ipAddr& a) {
  return n.addr.v4 == a.v4 && samePrefix(n.addr, a, n.bits);
}

result<std::vector<std::string>> parseExpect(std::string_view text) {
  std::vector<std::string> entries;
  for (const std::string& field : expectFields(text)) {
    std::string norm;
    if (field.find('/') != std::string::npos) {
      auto n = parseNet(field);
      if (!n) return error("「" + field + "」不是有效的网段");
      if (n->bits < (n->addr.v4 ? kMinBits4 : kMinBits6)) {
        return error("网段「" + field + "」太大：IPv4 至少 /16，IPv6 至少 /48");
      }
      norm = netText(*n);
    } else {
      auto a = parseIP(field);
      if (!a) return error("「" + field + "」不是有效的 IP 地址");
      norm = ipText(*a);
    }
    if (std::find(entries.begin(), entries.end(), norm) == entries.end()) {
      entries.push_back(std::move(norm));
    }
  }
  if (entries.empty()) return error("没有可以核对的出口 IP");
  if (entries.size() > kMaxEntries) return error("预期出口最多 8 个");
  return entries;
}

bool ipAllowed(std::string_view ip, const std::vector<std::string>& entries) {
  auto a = parseIP(trimSpace(ip));
  if (!a) return false;
  for (const std::string& e : entries) {
    if (e.find('/') == std::string::npos) {
      if (auto b = parseIP(e); b && *b == *a) return true;
    } else if (auto n = parseNet(e); n && netContains(*n, *a)) {
      return true;
    }
  }
  return false;
}

}  // namespace tolm::split
