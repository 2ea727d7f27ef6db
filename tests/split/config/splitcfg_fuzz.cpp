// Feeds outside text to the split configuration reader, the expected-IP parser
// and the geolocation reply reader, and checks that what they accept is stable:
// the written form reads back the same, normal forms are fixed points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "split/config/addr.h"
#include "split/config/geo.h"
#include "split/config/records.h"

using namespace tolm::split;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto cfg = parseSplitConfig(text, "split.json")) {
    auto again = parseSplitConfig(splitConfigText(*cfg), "split.json");
    if (!again || !(*again == *cfg)) std::abort();
  }

  if (auto entries = parseExpect(text)) {
    for (const auto& e : *entries) {
      auto one = parseExpect(e);
      if (!one || one->size() != 1 || (*one)[0] != e) std::abort();
      if (e.find('/') == std::string::npos && !ipAllowed(e, *entries)) std::abort();
    }
  }

  if (auto geo = parseGeoReply(text)) {
    if (!(cleanGeo(geo->CC, geo->City) == *geo)) std::abort();
  }
  return 0;
}
