/*
 * Lowers the soft descriptor limit of this process to 64, then checks that raiseDescriptorLimit
 * brings it up to the hard limit, leaves the hard limit itself alone and succeeds again when
 * repeated.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/platform.h"

namespace tolm::platform {
namespace {

rlimit descriptors() {
  rlimit r{};
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
  return r;
}

TEST(DescriptorLimit, RisesToTheHardLimitAndStaysThere) {
  rlimit low = descriptors();
  // With a hard limit of 64 or less, the lowered soft limit would leave nothing to raise.
  ASSERT_GT(low.rlim_max, 64u);
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int i = 0; i < 2; ++i) {  // a second call finds nothing to do
    ASSERT_TRUE(raiseDescriptorLimit().ok());
    const rlimit now = descriptors();
    EXPECT_EQ(now.rlim_cur, now.rlim_max);
    EXPECT_EQ(now.rlim_max, low.rlim_max);
  }
}

}  // namespace
}  // namespace tolm::platform
