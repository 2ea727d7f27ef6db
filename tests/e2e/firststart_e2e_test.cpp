// A first start of the real program in its window, in a network of the test's
// own: the first port of a first start is fixed, and here it is the test's to
// give to someone else's program that answers like a panel.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.h"
#include "e2e/desktop_run.h"
#include "fixtures/foreign_panel.h"
#include "fixtures/process.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first port a first start tries, with no desktop.json to say otherwise.
constexpr std::uint16_t kFirstPanelPort = 18188;

TEST_F(DesktopE2E, FirstStartSetsUpStandaloneAndOpensThePanel) {
  ForeignPanel foreign(kFirstPanelPort);
  ASSERT_EQ(foreign.error(), "");

  ASSERT_TRUE(app_.start());
  ASSERT_TRUE(
      app_.waitFor("window.TOLM_PAGE && TOLM_PAGE.state === 'wizard' && "
                   "TOLM_PAGE.wizard.reconfig === false && "
                   "!document.getElementById('v-wizard').hidden"));
  EXPECT_TRUE(app_.waitFor("true") && app_.command("window").value("shown", false));
  app_.shot("wizard");
  EXPECT_FALSE(fs::exists(app_.dataDir() / "desktop.json"));

  json saved = app_.eval(
      "document.querySelector('.card[data-mode=standalone] input').click();"
      "document.getElementById('w-save').click(); return true;");
  ASSERT_TRUE(saved.value("ok", false)) << saved.dump();
  ASSERT_TRUE(app_.waitFor("!document.getElementById('v-connecting').hidden", 20s));
  app_.shot("connecting");

  // The program's own panel, on the next port, logged in with the key.
  const std::string next = std::to_string(kFirstPanelPort + 1);
  ASSERT_TRUE(app_.waitFor(std::string(kPanelShown) + " && location.port === '" + next + "'", 90s))
      << app_.process().log();
  app_.shot("panel");
  json desk = app_.eval(
      "return {version: tolmDesktop.version, frozen: Object.isFrozen(tolmDesktop),"
      " raw: ['tolmSSHHosts','tolmReadKey','tolmDesktopKey','tolmSetTheme','tolmOpenSplit',"
      "'tolmOpenAddServer'].filter(n => typeof window[n] !== 'undefined')};");
  ASSERT_TRUE(desk.value("ok", false)) << desk.dump();
  EXPECT_EQ(desk["value"]["version"], "1.3");
  EXPECT_EQ(desk["value"]["frozen"], true);
  EXPECT_EQ(desk["value"]["raw"], json::array());

  std::ifstream in(app_.dataDir() / "desktop.json");
  json cfg = json::parse(in, nullptr, false);
  EXPECT_EQ(cfg.value("mode", ""), "standalone");

  // The other program was asked for its proof and nothing more: no key, and
  // no page of it was ever shown.
  const std::string key(trimSpace(readFile(app_.dataDir() / "local" / "desktop-key")));
  ASSERT_TRUE(isLowerHex(key, 64)) << key;
  EXPECT_FALSE(foreign.received(key)) << "the desktop key reached the other program";
  bool asked = false;
  for (const auto& r : foreign.requests()) {
    asked = asked || r.target == "/api/auth/desktop/proof";
    EXPECT_TRUE(r.target == "/api/public/info" || r.target == "/api/auth/desktop/proof")
        << r.method << " " << r.target;
  }
  EXPECT_TRUE(asked) << "the other program was never asked for its proof";
}

}  // namespace
}  // namespace tolm::testing
