// How the view renders, and what the host does when its web process ends.
//
// WebKit draws a page in a web process of its own. On a machine without a
// GPU, WebKit's accelerated compositing runs on Mesa's software GL, where the
// web process has been seen to die at an assertion within a minute of showing
// an animated page; drawing without compositing avoids that. A web process
// can still end (killed, out of memory, another fault): the host then loads
// the page again, and after a second end it keeps to the safest drawing for
// the rest of the run.
//
// Thread safety: none; the host uses it on the UI thread only.
#pragma once

#include <chrono>
#include <deque>
#include <string>

namespace tolm::shell {

enum class rendering {
  accelerated,  // WebKit's default: composited on the GPU
  software,     // no accelerated compositing
  safest,       // software, and no WebGL and no accelerated 2D canvas
};

// "accelerated", "software" or "safest".
std::string renderingName(rendering r);

// What the machine offers for drawing.
struct gpuFacts {
  bool renderNode = false;      // a DRM render node (/dev/dri/renderD*) exists
  bool forcedSoftware = false;  // LIBGL_ALWAYS_SOFTWARE asks Mesa for software GL
};

// The drawing a run starts with: accelerated only with a real GPU.
rendering firstRendering(const gpuFacts& gpu);
// The facts of this machine.
gpuFacts gpuHere();

// Counts the ends of the web process and decides how the page comes back.
class webProcessRecovery {
 public:
  using clock = std::chrono::steady_clock;

  explicit webProcessRecovery(rendering start) : mode_(start) {}

  struct step {
    rendering mode;                  // how to draw from now on
    std::chrono::milliseconds wait;  // before the page is loaded again
  };
  // The web process has ended at `now`. A first end loads the page again at
  // once with the same drawing; every later end switches to the safest. When
  // ends come in quick succession the page comes back ever later (at most
  // kMaxWait), so a page that kills its process cannot keep a core busy.
  step ended(clock::time_point now);

  rendering mode() const { return mode_; }
  int ends() const { return ends_; }

  static constexpr std::chrono::seconds kBurst{30};  // ends closer than this count as a burst
  static constexpr std::chrono::milliseconds kMaxWait{15000};

 private:
  rendering mode_;
  int ends_ = 0;
  std::deque<clock::time_point> recent_;  // the ends within kBurst of the latest
};

}  // namespace tolm::shell
