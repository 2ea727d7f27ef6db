// The window's first size, from the system's DPI and work area.
//
// Pure; callable from any thread.
#pragma once

namespace tolm::shell {

struct winSize {
  int width = 0;
  int height = 0;
  bool operator==(const winSize&) const = default;
};

// The first size: 1440 × 900 scaled by dpi/96 (dpi 0 counts as 96), each
// side capped at 92 % of the work area's when the work area's width and
// height are positive.
winSize initialSize(int dpi, int workWidth, int workHeight);

}  // namespace tolm::shell
