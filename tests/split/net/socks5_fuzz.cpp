// Fuzzes the checks of a SOCKS5 server's replies: the method choice, the
// login reply and the CONNECT reply read step by step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "split/net/socks5.h"

using namespace tolm::split;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  if (in.size() < 5) return 0;
  const std::uint8_t offered = (in[0] & 1) ? kMethodLogin : kMethodNone;
  const bool chosen = checkChoice(in.subspan<1, 2>(), offered).ok();
  // Only an exact echo of the offer in version 5 passes.
  if (chosen != (in[1] == 0x05 && in[2] == offered)) std::abort();
  if (checkLogin(in.subspan<3, 2>()).ok() != (in[4] == 0x00)) std::abort();

  in = in.subspan(5);
  connectReply reply;
  std::size_t taken = 0;
  bool failed = false;
  while (!reply.done() && reply.need() <= in.size()) {
    const std::size_t n = reply.need();
    if (n == 0) std::abort();
    failed = !reply.feed(in.first(n)).ok();
    in = in.subspan(n);
    taken += n;
  }
  if (taken > connectReply::kMaxSize) std::abort();
  if (reply.done() && !failed) {
    // A complete reply has the length its address type announces.
    const std::uint8_t* r = data + 5;
    std::size_t want = r[3] == 0x01 ? 10 : r[3] == 0x04 ? 22 : 7 + std::size_t{r[4]};
    if (r[1] != 0x00 || taken != want) std::abort();
  }
  return 0;
}
