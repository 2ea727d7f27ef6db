// The configuration edits behind using a plan: binding, reusing or creating
// the exit, releasing the old one, and taking a recheck's IPs.
#include "split/manager/flow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "split/manager/manager.h"

namespace tolm::split {
namespace {

// Applies bindingEdit, recheckEdit and bind to small configurations in memory, with no manager and
// no network. Each parameterized case starts from a fresh base(), may alter it through setup to
// imitate a change made after planning, and then runs one edit with a hand-written splitPlan. What
// is checked is the edited configuration, the exit ID returned and the restart list the edit fills
// for its caller. Refused plans come back as an error message.
splitConfig base() {
  splitConfig c;
  // Ports 18401 and 18402 are taken here, so the first exit added by a case gets 18403. Only the
  // first exit is enabled and bound; the second reaches its server through the landing.
  c.Exits = {
      splitExit{.ID = "e1e1e1e1",
                .Name = "东京",
                .Host = "tokyo",
                .Expect = {"203.0.113.7"},
                .Port = 18401,
                .Enabled = true,
                .CC = "JP",
                .City = "Tokyo"},
      splitExit{.ID = "e2e2e2e2",
                .Name = "洛杉矶",
                .Host = "la",
                .Expect = {"198.51.100.0/24"},
                .Port = 18402,
                .Enabled = false,
                .Landing = "a1a1a1a1"},
  };
  c.Landings = {
      splitLanding{.ID = "a1a1a1a1", .Name = "住宅一", .Addr = "192.0.2.50", .Port = 1080}};
  c.Bindings = {{"Default", "e1e1e1e1"}};
  return c;
}

// Returns the empty string for a profile without a binding. The first match is enough because bind
// keeps one binding per profile.
std::string boundTo(const splitConfig& c, const std::string& profile) {
  for (const auto& b : c.Bindings) {
    if (b.Profile == profile) return b.Exit;
  }
  return "";
}

// setup may be left empty, but a row without err must supply check: calling an empty std::function
// throws. check receives the edited configuration, the returned exit ID and the restart list.
struct bindCase {
  std::string name;
  std::function<void(splitConfig&)> setup;
  splitPlan plan;
  std::string err;  // empty: the edit succeeds
  std::function<void(const splitConfig&, const std::string&, const std::vector<std::string>&)>
      check;
};

class bindingEditTest : public ::testing::TestWithParam<bindCase> {};

TEST_P(bindingEditTest, Edits) {
  const bindCase& tc = GetParam();
  splitConfig c = base();
  if (tc.setup) tc.setup(c);
  const splitConfig before = c;
  std::vector<std::string> restart;
  // The predicate calls every port free, so the choice depends only on the ports already in the
  // configuration.
  auto r = bindingEdit(
      c, tc.plan, [](int) { return true; }, restart);
  if (!tc.err.empty()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.err().message, tc.err);
    return;
  }
  ASSERT_TRUE(r) << r.err().message;
  tc.check(c, *r, restart);
  // Checked after every successful edit, also those that bind nothing: the bindings stay ordered
  // by profile.
  EXPECT_TRUE(std::is_sorted(c.Bindings.begin(), c.Bindings.end(),
                             [](auto& a, auto& b) { return a.Profile < b.Profile; }));
}

const probeResult kSeen{.IPs = {"203.0.113.99"}, .geo = {"SG", "Singapore"}, .at = {}};

// The function at the end turns each name into part of a test name, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, bindingEditTest,
    ::testing::Values(
        bindCase{.name = "CreatesExitAndMovesProfileReleasingOld",
                 .plan = {.Profile = "Default",
                          .Host = "sg",
                          .OldExit = "e1e1e1e1",
                          .Name = "东京",
                          .Probe = kSeen},
                 .check =
                     [](const splitConfig& c, const std::string& id, const auto& restart) {
                       // Two exits from base() plus the new one, which is appended at the end.
                       ASSERT_EQ(c.Exits.size(), 3u);
                       const splitExit& e = c.Exits.back();
                       EXPECT_EQ(e.ID, id);
                       EXPECT_EQ(e.ID.size(), 8u);
                       EXPECT_EQ(e.Name, "东京 2");  // the plan's name was taken meanwhile
                       EXPECT_EQ(e.Host, "sg");
                       EXPECT_EQ(e.Expect, std::vector<std::string>{"203.0.113.99"});
                       EXPECT_EQ(e.Port, 18403);
                       EXPECT_TRUE(e.Enabled);
                       EXPECT_EQ(e.CC, "SG");
                       EXPECT_EQ(boundTo(c, "Default"), id);
                       // The old exit lost its last user.
                       EXPECT_FALSE(c.findExit("e1e1e1e1")->Enabled);
                       // The new exit comes first, then the one just switched off: it is listed
                       // too, because its connection has to end.
                       EXPECT_EQ(restart, (std::vector<std::string>{id, "e1e1e1e1"}));
                     }},
        bindCase{.name = "OldExitKeptWhileABrowserUsesIt",
                 .setup =
                     [](splitConfig& c) {
                       // A browser counts as a user of an exit just as a profile does, so moving
                       // Default away does not leave e1e1e1e1 unused and it is not touched.
                       c.Browsers = {{"b1b1b1b1", "浏览器", "e1e1e1e1"}};
                     },
                 .plan = {.Profile = "Default",
                          .Host = "sg",
                          .OldExit = "e1e1e1e1",
                          .Name = "新加坡",
                          .Probe = kSeen},
                 .check =
                     [](const splitConfig& c, const std::string& id, const auto& restart) {
                       EXPECT_TRUE(c.findExit("e1e1e1e1")->Enabled);
                       EXPECT_EQ(restart, std::vector<std::string>{id});
                     }},
        bindCase{.name = "ReusesAndSwitchesOnDisabledExit",
                 .plan = {.Profile = "Profile 2",
                          .Host = "la",
                          .Landing = "a1a1a1a1",
                          .Reuse = "e2e2e2e2",
                          .Name = "洛杉矶",
                          .Probe = kSeen},
                 .check =
                     [](const splitConfig& c, const std::string& id, const auto& restart) {
                       EXPECT_EQ(id, "e2e2e2e2");
                       EXPECT_EQ(c.Exits.size(), 2u);
                       EXPECT_TRUE(c.findExit(id)->Enabled);
                       EXPECT_EQ(boundTo(c, "Profile 2"), id);
                       EXPECT_EQ(boundTo(c, "Default"), "e1e1e1e1");
                       EXPECT_EQ(restart, std::vector<std::string>{id});
                       // Reusing confirms nothing new for the landing.
                       EXPECT_TRUE(c.findLanding("a1a1a1a1")->Confirmed.empty());
                     }},
        bindCase{.name = "SameExitChangesNothingButReports",
                 .plan = {.Profile = "Default",
                          .Host = "tokyo",
                          .Reuse = "e1e1e1e1",
                          .OldExit = "e1e1e1e1",
                          .Name = "东京",
                          .Probe = kSeen},
                 .check =
                     [](const splitConfig& c, const std::string& id, const auto& restart) {
                       // The profile is already bound to this exit and the exit is enabled, so
                       // there is nothing to write and no working connection is interrupted.
                       EXPECT_EQ(id, "e1e1e1e1");
                       EXPECT_EQ(c, base());
                       EXPECT_TRUE(restart.empty());
                     }},
        bindCase{.name = "ExitThatAppearedWithMatchingIPIsUsed",
                 .setup =
                     [](splitConfig& c) {
                       c.Exits.push_back({.ID = "e3e3e3e3",
                                          .Name = "新加坡",
                                          .Host = "sg",
                                          .Expect = {"203.0.113.0/24"},
                                          .Port = 18403,
                                          .Enabled = true});
                     },
                 .plan = {.Profile = "Profile 2", .Host = "sg", .Name = "新加坡", .Probe = kSeen},
                 .check =
                     [](const splitConfig& c, const std::string& id, const auto& restart) {
                       EXPECT_EQ(id, "e3e3e3e3");
                       EXPECT_EQ(c.Exits.size(), 3u);
                       EXPECT_TRUE(restart.empty());
                     }},
        bindCase{.name = "NewLandingExitConfirmsLanding",
                 .plan = {.Host = "tokyo",
                          .Landing = "a1a1a1a1",
                          .Name = "东京 → 住宅一",
                          .Probe = kSeen},
                 .check =
                     [](const splitConfig& c, const std::string& id, const auto& restart) {
                       // tokyo already has an exit, but without a landing. Server and landing
                       // together identify an exit, so a new one is created, and the probed
                       // address becomes the landing's confirmed one.
                       const splitLanding* l = c.findLanding("a1a1a1a1");
                       EXPECT_EQ(l->Confirmed, kSeen.IPs);
                       EXPECT_EQ(l->IPs, kSeen.IPs);
                       EXPECT_EQ(l->CC, "SG");
                       EXPECT_EQ(c.findExit(id)->Landing, "a1a1a1a1");
                       // A browser's plan binds no profile.
                       EXPECT_EQ(c.Bindings, base().Bindings);
                       EXPECT_EQ(restart, std::vector<std::string>{id});
                     }},
        bindCase{.name = "ProfileMovedSincePlan",
                 .plan = {.Profile = "Default", .Host = "sg", .Name = "x", .Probe = kSeen},
                 .err = "设置刚刚有变化，请重新选择"},
        bindCase{.name = "ReusedExitGone",
                 .plan = {.Profile = "Profile 2",
                          .Host = "gone",
                          .Reuse = "e9e9e9e9",
                          .Name = "x",
                          .Probe = kSeen},
                 .err = "设置刚刚有变化，请重新选择"},
        bindCase{.name = "ExitAppearedWithOtherIPs",
                 .plan = {.Profile = "Profile 2", .Host = "tokyo", .Name = "x", .Probe = kSeen},
                 .err = "设置刚刚有变化，请重新选择"},
        bindCase{.name = "NoIPSeen",
                 .plan = {.Profile = "Profile 2", .Host = "sg", .Name = "x"},
                 .err = "没有可以核对的出口 IP"}),
    [](const auto& info) { return info.param.name; });

// pickPort's own message when every port is taken, whatever its wording: the
// edit passes it on and changes nothing.
TEST(bindingEdit, NoFreePortChangesNothing) {
  splitConfig c = base();
  std::vector<std::string> restart;
  // Valid in every other respect: Profile 2 has no binding and sg has no exit, so the edit must
  // create one and gets as far as asking for a port.
  splitPlan p{.Profile = "Profile 2", .Host = "sg", .Name = "x", .Probe = kSeen};
  auto r = bindingEdit(
      c, p, [](int) { return false; }, restart);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.err().message.empty());
  // Neither an exit without a port nor a binding to it may remain after the failure.
  EXPECT_EQ(c, base());
  EXPECT_TRUE(restart.empty());
}

// expect and cc are read only when err is empty. When the plan names a landing, expect also stands
// for the landing's confirmed IPs.
struct recheckCase {
  std::string name;
  splitPlan plan;
  std::string err;
  std::vector<std::string> expect;
  std::string cc;
};

class recheckEditTest : public ::testing::TestWithParam<recheckCase> {};

TEST_P(recheckEditTest, Edits) {
  const recheckCase& tc = GetParam();
  splitConfig c = base();
  std::vector<std::string> restart;
  auto r = recheckEdit(c, tc.plan, restart);
  if (!tc.err.empty()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.err().message, tc.err);
    return;
  }
  ASSERT_TRUE(r) << r.err().message;
  EXPECT_EQ(*r, tc.plan.Recheck);
  // The rechecked exit is always listed, even e2e2e2e2, which is disabled in base().
  EXPECT_EQ(restart, std::vector<std::string>{*r});
  const splitExit* e = c.findExit(*r);
  EXPECT_EQ(e->Expect, tc.expect);
  EXPECT_EQ(e->CC, tc.cc);
  // A recheck through a landing confirms the new addresses for the landing as well, so the exit
  // and its landing agree afterwards.
  if (!tc.plan.Landing.empty()) {
    EXPECT_EQ(c.findLanding(tc.plan.Landing)->Confirmed, tc.expect);
  }
}

// The first row replaces JP with SG. In the second the probe has no place and e2e2e2e2 has no
// country, so it stays empty. The refused rows each break one link between plan and exit: an
// unknown ID, osaka where the exit has tokyo, and no landing where the exit has a1a1a1a1.
INSTANTIATE_TEST_SUITE_P(
    Cases, recheckEditTest,
    ::testing::Values(recheckCase{.name = "TakesNewIPsAndPlace",
                                  .plan = {.Host = "tokyo", .Recheck = "e1e1e1e1", .Probe = kSeen},
                                  .expect = {"203.0.113.99"},
                                  .cc = "SG"},
                      recheckCase{.name = "KeepsPlaceWhenProbeHasNone",
                                  .plan = {.Host = "la",
                                           .Landing = "a1a1a1a1",
                                           .Recheck = "e2e2e2e2",
                                           .Probe = {.IPs = {"198.51.100.4", "2001:db8::1"}}},
                                  .expect = {"198.51.100.4", "2001:db8::1"},
                                  .cc = ""},
                      recheckCase{.name = "ExitGone",
                                  .plan = {.Host = "tokyo", .Recheck = "e9e9e9e9", .Probe = kSeen},
                                  .err = "设置刚刚有变化，请重新选择"},
                      recheckCase{.name = "HostChanged",
                                  .plan = {.Host = "osaka", .Recheck = "e1e1e1e1", .Probe = kSeen},
                                  .err = "设置刚刚有变化，请重新选择"},
                      recheckCase{.name = "LandingChanged",
                                  .plan = {.Host = "la", .Recheck = "e2e2e2e2", .Probe = kSeen},
                                  .err = "设置刚刚有变化，请重新选择"}),
    [](const auto& info) { return info.param.name; });

// Default is added second but sorts first, which shows that order comes from the profile and not
// from insertion.
TEST(bindTest, OneBindingPerProfileSorted) {
  splitConfig c;
  bind(c, "Profile 3", "e1");
  bind(c, "Default", "e2");
  // Binding the same profile again replaces e1 with e3 instead of adding a second entry.
  bind(c, "Profile 3", "e3");
  EXPECT_EQ(c.Bindings, (std::vector<splitBinding>{{"Default", "e2"}, {"Profile 3", "e3"}}));
  // An empty exit ID removes the profile's binding.
  bind(c, "Default", "");
  EXPECT_EQ(c.Bindings, (std::vector<splitBinding>{{"Profile 3", "e3"}}));
}

}  // namespace
}  // namespace tolm::split
