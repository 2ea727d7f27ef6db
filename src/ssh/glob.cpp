// Host pattern matching: a glob per pattern, `!` for negation.
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "ssh/config.h"

namespace tolm::ssh {
namespace {

// Bytes that are not valid UTF-8 become code points above U+10FFFF, one per
// byte, so that they stay distinct and count as one character each.
constexpr char32_t kRawByte = 0x110000;

// Decodes one character at `i` and advances past it.
char32_t nextChar(std::string_view s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const rune r = runeAt(s, i);
  i += r.len;
  return r.len == 1 && c >= 0x80 ? kRawByte + c : r.cp;
}

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) out.push_back(nextChar(s, i));
  return out;
}

struct range {
  char32_t lo, hi;
};

// One element of a compiled pattern. All but `star` match exactly one character.
struct token {
  enum kind { star, any, lit, cls } k = lit;
  char32_t c = 0;
  bool negated = false;
  std::vector<range> ranges;

  bool matches(char32_t x) const {
    switch (k) {
      case any:
        return x != U'/';
      case lit:
        return x == c;
      case cls: {
        bool in = false;
        for (const range& r : ranges) in = in || (r.lo <= x && x <= r.hi);
        return in != negated;
      }
      case star:
        break;
    }
    return false;
  }
};

// One class member: a character, or a backslash and the character it escapes.
// `-` and `]` must be escaped to be members.
std::optional<char32_t> classChar(std::string_view p, std::size_t& i) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return std::nullopt;
  if (p[i] == '\\') {
    ++i;
    if (i >= p.size()) return std::nullopt;
  }
  char32_t c = nextChar(p, i);
  if (i >= p.size()) return std::nullopt;  // the class never closes
  return c;
}

// The tokens of a pattern, or nullopt when it is malformed: an unclosed or
// empty class, a range without an end, or a trailing backslash.
std::optional<std::vector<token>> compile(std::string_view p) {
  std::vector<token> out;
  std::size_t i = 0;
  while (i < p.size()) {
    token t;
    const char c = p[i];
    if (c == '*') {
      ++i;
      t.k = token::star;
    } else if (c == '?') {
      ++i;
      t.k = token::any;
    } else if (c == '\\') {
      ++i;
      if (i >= p.size()) return std::nullopt;
      t.c = nextChar(p, i);
    } else if (c == '[') {
      ++i;
      t.k = token::cls;
      if (i < p.size() && (p[i] == '^' || p[i] == '!')) {
        t.negated = true;
        ++i;
      }
      for (;;) {
        if (i < p.size() && p[i] == ']' && !t.ranges.empty()) {
          ++i;
          break;
        }
        auto lo = classChar(p, i);
        if (!lo) return std::nullopt;
        char32_t hi = *lo;
        if (p[i] == '-') {
          ++i;
          auto h = classChar(p, i);
          if (!h) return std::nullopt;
          hi = *h;
        }
        t.ranges.push_back({*lo, hi});
      }
    } else {
      t.c = nextChar(p, i);
    }
    out.push_back(std::move(t));
  }
  return out;
}

// True when the star-free tokens [b, e) match `s` at `at`.
bool chunkAt(const std::vector<token>& t, std::size_t b, std::size_t e,
             const std::vector<char32_t>& s, std::size_t at) {
  if (at + (e - b) > s.size()) return false;
  for (std::size_t k = b; k < e; ++k) {
    if (!t[k].matches(s[at + k - b])) return false;
  }
  return true;
}

// Matches chunk by chunk. Each chunk after a star is placed at its leftmost
// fit, which is safe because chunks have a fixed length; the last one is
// anchored at the end. A star never spans a `/`.
bool globMatch(const std::vector<token>& t, const std::vector<char32_t>& s) {
  auto nextStar = [&](std::size_t from) {
    while (from < t.size() && t[from].k != token::star) ++from;
    return from;
  };
  std::size_t e = nextStar(0);
  if (!chunkAt(t, 0, e, s, 0)) return false;
  std::size_t pos = e;
  if (e == t.size()) return pos == s.size();
  for (;;) {
    const std::size_t b = e + 1;  // just past the star
    e = nextStar(b);
    const std::size_t len = e - b;
    if (e == t.size()) {
      if (s.size() < pos + len) return false;
      const std::size_t start = s.size() - len;
      for (std::size_t k = pos; k < start; ++k) {
        if (s[k] == U'/') return false;
      }
      return chunkAt(t, b, e, s, start);
    }
    std::size_t at = pos;
    while (!chunkAt(t, b, e, s, at)) {
      if (at >= s.size() || s[at] == U'/') return false;
      ++at;
    }
    pos = at + len;
  }
}

bool matchOne(std::string_view pattern, const std::vector<char32_t>& host) {
  auto t = compile(lowerAscii(pattern));
  return t && globMatch(*t, host);
}

}  // namespace

bool matchesPatterns(const std::vector<std::string>& patterns, std::string_view host) {
  const std::vector<char32_t> h = decode(lowerAscii(host));
  bool matched = false;
  for (const std::string& p : patterns) {
    if (!p.empty() && p.front() == '!') {
      if (matchOne(std::string_view(p).substr(1), h)) return false;
    } else if (!matched) {
      matched = matchOne(p, h);
    }
  }
  return matched;
}

}  // namespace tolm::ssh
