// Fuzzes the parsers of pasted proxy lines with the promises the import
// relies on: ports in range, credentials paired and short, no brackets or
// blanks left in a host, numbered lines in order, and at most 50 entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "split/lines/proxy.h"

using namespace tolm::split;

namespace {

void check(const proxyLine& p) {
  if (p.Port < 1 || p.Port > 65535) std::abort();
  if (p.User.empty() != p.Pass.empty()) std::abort();
  if (p.User.size() > 255 || p.Pass.size() > 255) std::abort();
  if (p.Host.empty() || p.Host.find_first_of("[] \t@") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto one = parseProxyLine(text)) check(*one);

  const parsedProxies all = parseProxyLines(text);
  if (all.ok.size() + all.bad.size() > kMaxProxyLines + 1) std::abort();
  int last = 0;
  for (const auto& p : all.ok) {
    check(p);
    if (p.Line <= last) std::abort();
    last = p.Line;
  }
  for (const auto& e : all.bad) {
    if (e.Line < 1 || e.Msg.empty()) std::abort();
  }
  return 0;
}
