// Fuzzes the gate's judgement of a status request head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "split/net/limits.h"
#include "split/net/statusreq.h"

using namespace tolm::split;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (std::size_t limit : {std::size_t{64}, kStatusRequestLimit}) {
    statusVerdict v = judgeStatusRequest(in, limit);
    // Only an answered request records a hello, and only a folder name.
    if (!v.hello.empty() && (v.k != statusVerdict::answer || !isProfileFolderName(v.hello))) {
      std::abort();
    }
    // A head that fills the limit is never waited on.
    if (v.k == statusVerdict::needMore && in.size() >= limit) std::abort();
  }
  return 0;
}
