// How the view draws, and how the page comes back after its web process ends.
#include "shell/host/recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tolm::shell {
namespace {

using namespace std::chrono_literals;

TEST(firstRendering, AcceleratedOnlyWithARealGpu) {
  struct {
    gpuFacts gpu;
    rendering want;
  } cases[] = {
      {{.renderNode = true, .forcedSoftware = false}, rendering::accelerated},
      {{.renderNode = false, .forcedSoftware = false}, rendering::software},
      {{.renderNode = true, .forcedSoftware = true}, rendering::software},
      {{.renderNode = false, .forcedSoftware = true}, rendering::software},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstRendering(c.gpu), c.want) << c.gpu.renderNode << " " << c.gpu.forcedSoftware;
  }
}

TEST(webProcessRecovery, SecondEndKeepsToTheSafestForTheRestOfTheRun) {
  webProcessRecovery r(rendering::accelerated);
  auto t = webProcessRecovery::clock::now();
  auto first = r.ended(t);
  EXPECT_EQ(first.mode, rendering::accelerated);
  EXPECT_EQ(first.wait, 0ms) << "a first end comes back at once";
  // Long apart, so no burst: still the safest from the second end on.
  for (int i = 0; i < 3; ++i) {
    t += 10min;
    auto later = r.ended(t);
    EXPECT_EQ(later.mode, rendering::safest);
    EXPECT_EQ(later.wait, 0ms);
  }
  EXPECT_EQ(r.mode(), rendering::safest);
  EXPECT_EQ(r.ends(), 4);
}

TEST(webProcessRecovery, EndsInQuickSuccessionComeBackEverLater) {
  webProcessRecovery r(rendering::software);
  auto t = webProcessRecovery::clock::now();
  std::vector<std::chrono::milliseconds> waits;
  for (int i = 0; i < 9; ++i) {
    waits.push_back(r.ended(t).wait);
    t += 1s;
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{0ms, 0ms, 1000ms, 2000ms, 4000ms, 8000ms,
                                                           15000ms, 15000ms, 15000ms}));
  // Once the burst is over, the page comes back at once again.
  EXPECT_EQ(r.ended(t + webProcessRecovery::kBurst + 1s).wait, 0ms);
}

TEST(renderingName, NamesEach) {
  EXPECT_EQ(renderingName(rendering::accelerated), "accelerated");
  EXPECT_EQ(renderingName(rendering::software), "software");
  EXPECT_EQ(renderingName(rendering::safest), "safest");
}

}  // namespace
}  // namespace tolm::shell
