/*
 * Picks the drawing mode a run starts with from the machine's GPU facts, then answers each end of
 * the web process with the mode and delay for the next load.
 */
#include "shell/host/recovery.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace tolm::shell {

std::string renderingName(rendering r) {
  switch (r) {
    case rendering::accelerated:
      return "accelerated";
    case rendering::software:
      return "software";
    case rendering::safest:
      return "safest";
  }
  return "safest";
}

rendering firstRendering(const gpuFacts& gpu) {
  return gpu.renderNode && !gpu.forcedSoftware ? rendering::accelerated : rendering::software;
}

gpuFacts gpuHere() {
  gpuFacts facts;
  std::error_code ec;
  // With an error_code, a missing /dev/dri gives an empty loop instead of an exception, so
  // renderNode stays false.
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (e.path().filename().string().starts_with("renderD")) facts.renderNode = true;
  }
  const std::string forced = platform::getEnv("LIBGL_ALWAYS_SOFTWARE");
  facts.forcedSoftware = !forced.empty() && forced != "0" && forced != "false";
  return facts;
}

webProcessRecovery::step webProcessRecovery::ended(clock::time_point now) {
  ++ends_;
  if (ends_ > 1) mode_ = rendering::safest;
  while (!recent_.empty() && now - recent_.front() > kBurst) recent_.pop_front();
  recent_.push_back(now);
  // The first two ends of a burst come back at once; then 1 s, 2 s, 4 s ...
  const int burst = static_cast<int>(recent_.size());
  std::chrono::milliseconds wait{0};
  if (burst > 2) {
    // The third end in the window waits 1000 << 0 = 1 s, the sixth 8 s, and the seventh 16 s, cut
    // to 15 s by kMaxWait. Capping the shift keeps a long burst from overflowing.
    const long long ms = 1000LL << std::min(burst - 3, 4);
    wait = std::min(std::chrono::milliseconds(ms), kMaxWait);
  }
  return {mode_, wait};
}

}  // namespace tolm::shell
