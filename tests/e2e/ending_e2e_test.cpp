// How the session ends the program: a signal or a lost display takes the
// same orderly shutdown as the tray's quit. The exit status tells the paths
// apart: a signal's default kills the program, and GTK ends it with status 1
// on a lost display; only the shutdown path ends with 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "e2e/desktop_run.h"
#include "fixtures/process.h"

namespace tolm::testing {
namespace {

using namespace std::chrono_literals;

class EndingE2E : public ::testing::Test {
 public:
  void SetUp() override {
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ready()) << x_->error();
  }

  std::unique_ptr<Xvfb> x_;
  TempDir home_{"tolm-e2e-"};
  DesktopRun app_{home_.path()};
};

struct endCase {
  std::string label;
  std::function<void(EndingE2E&)> end;
};

class SessionEnd : public EndingE2E, public ::testing::WithParamInterface<endCase> {};

TEST_P(SessionEnd, TakesTheOrderlyShutdown) {
  becomeSubreaper();
  app_.writeConfig(standaloneConfig("dark"));
  ASSERT_TRUE(app_.start());
  ASSERT_TRUE(app_.waitFor(kPanelShown, 90s));
  EXPECT_FALSE(processesMentioning(app_.dataDir().string()).empty()) << "the local panel runs";

  GetParam().end(*this);
  EXPECT_EQ(app_.waitExit(60s), std::optional<int>(0)) << app_.process().log();
  EXPECT_TRUE(processesMentioning(home_.path().string()).empty());
  EXPECT_EQ(childrenNamed("tolmvps"), 0);
}

void sendSignal(EndingE2E& t, int sig) {
  ASSERT_EQ(::kill(t.app_.process().pid(), sig), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SessionEnd,
    ::testing::Values(endCase{"Terminate", [](EndingE2E& t) { sendSignal(t, SIGTERM); }},
                      endCase{"HangUp", [](EndingE2E& t) { sendSignal(t, SIGHUP); }},
                      endCase{"Interrupt", [](EndingE2E& t) { sendSignal(t, SIGINT); }},
                      endCase{"DisplayLost", [](EndingE2E& t) { t.x_.reset(); }}),
    [](const auto& info) { return info.param.label; });

// "Max open files" of /proc/PID/limits: the soft and the hard limit.
std::pair<std::string, std::string> openFiles(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::pair<std::string, std::string> got;
    fields >> got.first >> got.second;
    return got;
  }
  return {};
}

TEST_F(EndingE2E, TheProgramRaisesItsDescriptorLimit) {
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  ASSERT_GT(was.rlim_max, 256u);
  rlimit low = was;
  low.rlim_cur = 256;  // what the program inherits
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto started = app_.start({"-setup"});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  ASSERT_TRUE(started);
  const auto [soft, hard] = openFiles(app_.process().pid());
  EXPECT_EQ(hard, std::to_string(was.rlim_max));
  EXPECT_EQ(soft, hard);
}

}  // namespace
}  // namespace tolm::testing
