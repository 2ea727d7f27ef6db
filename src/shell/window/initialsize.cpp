#include <algorithm>
#include <cstdint>

#include "shell/window/size.h"

namespace tolm::shell {

winSize initialSize(int dpi, int workWidth, int workHeight) {
  const std::int64_t scale = dpi <= 0 ? 96 : dpi;
  std::int64_t w = 1440 * scale / 96;
  std::int64_t h = 900 * scale / 96;
  if (workWidth > 0 && workHeight > 0) {
    w = std::min<std::int64_t>(w, std::int64_t{workWidth} * 92 / 100);
    h = std::min<std::int64_t>(h, std::int64_t{workHeight} * 92 / 100);
  }
  return {static_cast<int>(std::min<std::int64_t>(w, INT32_MAX)),
          static_cast<int>(std::min<std::int64_t>(h, INT32_MAX))};
}

}  // namespace tolm::shell
