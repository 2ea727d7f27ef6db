// Alert rules against a run of looks at one server, in a real tolm.db: an
// alert opens once its condition has held for the rule's minutes, once only,
// and closes when the condition ends.
#include <gtest/gtest.h>

#include "alerts.h"
#include "fixtures/temp_dir.h"

namespace tolm::testing {
namespace {

using tolmvps::alertRule;
using tolmvps::serverState;

serverState look(bool online, double cpu, long long since = 0) {
  serverState s;
  s.alias = "vps";
  s.name = "东京";
  s.checked = true;
  s.online = online;
  s.since = since;
  if (!online) s.why = {"服务器没有接受连接", ""};
  if (online) {
    tolmvps::sample x;
    x.cpu = cpu;
    x.memUsed = 1, x.memTotal = 4;
    x.diskUsed = 95, x.diskTotal = 100;
    s.last = x;
  }
  return s;
}

class AlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = tolmvps::alerts::open(dir_.path() / "tolm.db");
    ASSERT_TRUE(a) << a.err().message;
    al_ = std::move(*a);
  }
  TempDir dir_{"tolm-alerts-"};
  std::unique_ptr<tolmvps::alerts> al_;
};

TEST_F(AlertsTest, OpenAfterTheirMinutesOnceAndCloseWhenOver) {
  ASSERT_TRUE(al_->addRule({0, "offline", 0, 2}));
  ASSERT_TRUE(al_->addRule({0, "cpu", 80, 1}));
  ASSERT_TRUE(al_->addRule({0, "disk", 90, 1}));
  ASSERT_TRUE(al_->addRule({0, "mem", 90, 1}));
  const long long t = 1'700'000'000;
  struct Step {
    long long at;
    serverState s;
    std::size_t open;  // events not yet ended after this look
  } steps[] = {
      {t, look(true, 95), 0},            // cpu and disk start holding
      {t + 59, look(true, 95), 0},       // not a minute yet
      {t + 60, look(true, 95), 2},       // cpu and disk open
      {t + 70, look(true, 10), 1},       // cpu over, disk still
      {t + 80, look(true, 95), 1},       // cpu holds anew: its minute starts again
      {t + 100, look(false, 0, t + 100), 0},   // offline: nothing measured holds
      {t + 219, look(false, 0, t + 100), 0},   // offline under 2 minutes
      {t + 220, look(false, 0, t + 100), 1},   // offline for 2 minutes
      {t + 300, look(false, 0, t + 100), 1},   // still the same one
  };
  for (const Step& st : steps) {
    al_->check(st.s, st.at);
    std::size_t open = 0;
    for (const auto& e : al_->events(100)) open += e.ended == 0;
    EXPECT_EQ(open, st.open) << "at +" << st.at - t;
  }
  auto all = al_->since(0, 100);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].message, "「东京」CPU使用率超过 80% 已持续 1 分钟");
  EXPECT_EQ(all[1].message, "「东京」磁盘使用率超过 90% 已持续 1 分钟");
  EXPECT_EQ(all[2].message, "「东京」离线已超过 2 分钟：服务器没有接受连接");
  EXPECT_EQ(all[0].ended, t + 70);
  EXPECT_EQ(al_->since(all[1].id, 100).size(), 1u);
  // A removed server's alert ends with it.
  al_->forget("vps", t + 400);
  EXPECT_EQ(al_->since(0, 100)[2].ended, t + 400);
}

TEST_F(AlertsTest, RulesOutsideTheirRangesAreRefused) {
  for (const alertRule& r : {alertRule{0, "cpu", 0, 5}, alertRule{0, "cpu", 101, 5},
                             alertRule{0, "mem", 50, 0}, alertRule{0, "disk", 50, 1441},
                             alertRule{0, "load", 50, 5}, alertRule{0, "cpu", NAN, 5}})
    EXPECT_FALSE(al_->addRule(r)) << r.kind << " " << r.threshold << " " << r.minutes;
  EXPECT_TRUE(al_->rules().empty());
}

}  // namespace
}  // namespace tolm::testing
