// The history in a real tolm.db: raw samples roll up into five-minute and
// hourly means, each level is kept for its span and no longer, and a range
// is answered at the finest level kept for it.
#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "history.h"

namespace tolm::testing {
namespace {

using tolmvps::history;
using tolmvps::sample;

sample at(long long t, double cpu) {
  sample s;
  s.t = t;
  s.cpu = cpu;
  s.memUsed = 1;
  s.memTotal = 2;
  return s;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void reopen() {
    hist_.reset();
    auto h = history::open(dir_.path() / "tolm.db");
    ASSERT_TRUE(h) << h.err().message;
    hist_ = std::move(*h);
  }
  TempDir dir_{"tolm-history-"};
  std::unique_ptr<history> hist_;
};

TEST_F(HistoryTest, RollsUpAndKeepsEachLevelForItsSpan) {
  const long long now = 1'700'000'000 / 3600 * 3600;
  // A sample a minute for 40 days, cpu 10 and 30 by turns; the first look
  // after a connection has no cpu figure (-1) and must not count.
  std::vector<sample> all;
  for (long long t = now - 40 * 86400; t < now; t += 60)
    all.push_back(at(t, t % 3600 == 0 ? -1 : (t / 60) % 2 ? 30 : 10));
  ASSERT_TRUE(hist_->add("vps", all));
  ASSERT_TRUE(hist_->add("other", {at(now - 10, 50)}));
  ASSERT_TRUE(hist_->compact(now, 30));
  reopen();  // it is all in the file

  auto hour = hist_->range("vps", now - 3600, now);
  EXPECT_EQ(hour.size(), 60u);  // raw
  auto day = hist_->range("vps", now - 86400, now);
  ASSERT_EQ(day.size(), 24u * 12);  // five-minute means
  for (const sample& s : day) EXPECT_NEAR(s.cpu, 20, 2.1) << s.t;
  auto week = hist_->range("vps", now - 7 * 86400, now);
  EXPECT_EQ(week.size(), 7u * 24 * 12);
  auto month = hist_->range("vps", now - 40 * 86400, now);
  EXPECT_EQ(month.size(), 30u * 24);  // hourly, only for the retention period
  EXPECT_GE(month.front().t, now - 30 * 86400);
  for (const sample& s : month) EXPECT_NEAR(s.cpu, 20, 1) << s.t;
  // Raw rows beyond a day are gone: the newest is what last() gives.
  EXPECT_EQ(hist_->last("vps")->t, now - 60);
  EXPECT_TRUE(hist_->range("vps", now - 2 * 86400, now - 86400 - 3600).size() <= 12u * 24);

  // A shorter retention keeps no level beyond it.
  ASSERT_TRUE(hist_->compact(now, 2));
  EXPECT_GE(hist_->range("vps", now - 7 * 86400, now).front().t, now - 2 * 86400);
  // Forgetting one server leaves the others.
  ASSERT_TRUE(hist_->forget("vps"));
  EXPECT_FALSE(hist_->last("vps"));
  EXPECT_TRUE(hist_->last("other"));
}

}  // namespace
}  // namespace tolm::testing
