// The desktop's flows against a recording web view: the bridge, the way to
// and from the split page, the status page's states, the connection attempt
// with a direct address, and the setup page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fixtures/process.h"
#include "flowenv.h"
#include "shell/flow/keyapprovals.h"
#include "shell/flow/panellink.h"

namespace tolm::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Drives a desktop through its bridge functions and reads the results back as recorded pages,
// scripts and navigations. The usual path is make, begin, a wait for the navigation and then
// settle, which connected() bundles for tests that start from an open panel. Work on the desktop
// goes through the UI thread, and an empty onUi task after a call waits until what was queued
// before it has run. Settings such as timings_ and setAutostart_ are copied by make, so tests
// change them first. The derived fixtures add parameters or SSH keys to the same base.
constexpr const char* kPanel = "http://127.0.0.1:18999/";

// A status page, loaded or pushed, showing `state`.
std::size_t shows(const std::vector<uiEvent>& ev, const std::string& state) {
  // A state can arrive inside a loaded page or through a tolmSetState call, and the sum of both
  // counts is the number of times it was shown. The mark must come first in the pushed object,
  // because the second search includes the opening brace.
  const std::string mark = "\"state\":\"" + state + "\"";
  return countOf(ev, "setHtml", mark) +
         countOf(ev, "eval", "tolmSetState(" + std::string("{") + mark);
}

bool navigated(const std::vector<uiEvent>& ev) {
  return countOf(ev, "navigate", "") > 0;
}

class flowDesktop : public flowEnv {
 protected:
  // Connects to kPanel and waits until the panel is in the window.
  void connected() {
    make(direct(kPanel));
    begin();
    ASSERT_TRUE(host_.waitFor(navigated));
    settle();
  }
  // The second, empty task returns once anything openSplit queued has run, so the split page is in
  // the recording when this returns.
  void showSplit() {
    host_.onUi([&] { desk_->openSplit(false); });
    host_.onUi([] {});
  }
  // Looks at loaded pages alone: a state pushed by script leaves this text as it was. Gives an
  // empty string when no page has been loaded.
  std::string lastSetHtml() {
    auto all = host_.texts("setHtml");
    return all.empty() ? std::string() : all.back();
  }
};

TEST_F(flowDesktop, BindsEveryPageFunction) {
  make(direct(kPanel));
  for (const char* name :
       {"tolmSSHHosts", "tolmReadKey", "tolmDesktopKey", "tolmSetTheme", "tolmOpenSplit",
        "tolmOpenAddServer", "tolmRetry", "tolmSplitState", "tolmSplitAsync", "tolmSplitTheme",
        "tolmSplitBack", "tolmSetup", "tolmWizardSave"}) {
    EXPECT_TRUE(host_.has(name)) << name;
  }
  // A theme that is not text has to come back as an error of the call.
  EXPECT_FALSE(host_.call("tolmSetTheme", json::array({1})).ok());
}

// Who may call each group of bindings once the panel of this run is known.
TEST_F(flowDesktop, EachBindingAnswersOnlyItsOwnDocuments) {
  const shell::caller panel{"http://127.0.0.1:18999", ""};
  // The status page and the split page share the origin "null", so the page name is what tells
  // them apart. The last stranger has that origin and no name, and must be refused everywhere.
  const shell::caller status{"null", shell::kStatusPage};
  const shell::caller split{"null", shell::kSplitPage};
  const std::vector<shell::caller> strangers = {
      {"http://127.0.0.1:18998", ""},         // another loopback port
      {"http://localhost:18999", ""},         // the same port by another name
      {"https://127.0.0.1:18999", ""},        // another scheme
      {"http://127.0.0.1:18999.evil.test", ""},
      {"null", ""},                           // data:, about:blank, a page of no name
  };
  struct group {
    std::vector<const char*> names;
    shell::caller allowed;
  };
  // Pairs the functions with the one caller that may use them. For tolmRetry that means the status
  // page is accepted, while the panel, the split page and the five strangers are refused.
  const std::vector<group> groups = {
      {{"tolmSSHHosts", "tolmReadKey", "tolmDesktopKey", "tolmSetTheme", "tolmOpenSplit",
        "tolmOpenAddServer"},
       panel},
      {{"tolmSetup", "tolmWizardSave", "tolmRetry"}, status},
      {{"tolmSplitState", "tolmSplitAsync", "tolmServerSteps", "tolmSplitTheme", "tolmSplitBack"},
       split},
  };
  make(direct(kPanel));
  // The address is already configured at this point, but until the attempt has reached the panel
  // its origin opens nothing.
  for (const char* name : groups[0].names) {
    EXPECT_FALSE(host_.allows(name, panel)) << name << " before the panel is known";
  }
  begin();
  ASSERT_TRUE(host_.waitFor(navigated));
  settle();
  for (const group& g : groups) {
    for (const char* name : g.names) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(host_.allows(name, g.allowed));
      for (const group& other : groups) {
        // Compared by address, which works because both references point into the same vector.
        if (&other != &g) {
          EXPECT_FALSE(host_.allows(name, other.allowed)) << other.allowed.origin;
        }
      }
      for (const shell::caller& c : strangers) {
        EXPECT_FALSE(host_.allows(name, c)) << c.origin << " " << c.page;
      }
    }
  }
}

TEST_F(flowDesktop, DirectAddressConnectsFinishesThenOpensThePanel) {
  make(direct("https://192.0.2.10:8443"));
  begin();
  ASSERT_TRUE(host_.waitFor(navigated));
  const auto ev = host_.events();
  // The script is installed by make, before begin shows a page, so it has to be the earliest of
  // the four events. The navigation needs no check for a missing event, since the wait above has
  // already seen one.
  const std::size_t script = firstOf(ev, "init", R"("https://192.0.2.10:8443")");
  const std::size_t connecting = firstOf(ev, "setHtml", R"("target":"https://192.0.2.10:8443")");
  const std::size_t finish = firstOf(ev, "eval", "window.tolmFinish()");
  const std::size_t open = firstOf(ev, "navigate", "");
  ASSERT_NE(script, std::string::npos);
  ASSERT_NE(connecting, std::string::npos);
  ASSERT_NE(finish, std::string::npos);
  EXPECT_LT(script, connecting);
  EXPECT_LT(connecting, finish);
  EXPECT_LT(finish, open);
  // The configured address has no path, so the query follows the port directly; kPanel ends in a
  // slash and gives "/?tolm_theme=dark" instead.
  EXPECT_EQ(ev[open].text, "https://192.0.2.10:8443?tolm_theme=dark");
  EXPECT_EQ(shows(ev, "connecting"), 1u);
}

TEST_F(flowDesktop, RetryDuringAnAttemptStartsNoOther) {
  timings_.minConnecting = 1h;  // the attempt lasts until the test ends
  make(direct(kPanel));
  begin();
  ASSERT_TRUE(host_.call("tolmRetry").ok());
  ASSERT_TRUE(host_.call("tolmRetry").ok());
  // Lets the loop run whatever the two retries queued; without it the count below could be taken
  // too early.
  host_.onUi([] {});
  EXPECT_TRUE(desk_->attemptRunning());
  // The one connecting state comes from begin, so neither retry added its own.
  EXPECT_EQ(shows(host_.events(), "connecting"), 1u);
  EXPECT_FALSE(navigated(host_.events()));
}

TEST_F(flowDesktop, SplitPageShownWhenTheAttemptEndsStays) {
  make(direct(kPanel));
  // The split page is opened before begin, so the whole attempt runs behind it.
  showSplit();
  begin();
  // Waits for the end of the attempt rather than for a navigation, because none may happen while
  // the split page is shown.
  settle();
  auto ev = host_.events();
  EXPECT_FALSE(navigated(ev));
  EXPECT_EQ(shows(ev, "connecting"), 0u);  // recorded, shown when the user comes back
  EXPECT_THAT(lastSetHtml(), HasSubstr(R"("platform":"windows")"));

  ASSERT_TRUE(host_.call("tolmSplitBack", json::array({"/admin#servers"})).ok());
  ASSERT_TRUE(host_.waitFor(navigated));
  // The attempt's result was kept, so going back opens the panel at the view the split page named.
  // The theme goes between the path and the fragment.
  EXPECT_THAT(host_.texts("navigate"),
              ElementsAre("http://127.0.0.1:18999/admin?tolm_theme=dark#servers"));
}

TEST_F(flowDesktop, EndedWebProcessBringsBackThePageItShowed) {
  connected();
  // The panel, where the user was in it.
  host_.onUi([&] { desk_->restorePage("http://127.0.0.1:18999/admin#alerts"); });
  EXPECT_EQ(host_.texts("navigate").back(), "http://127.0.0.1:18999/admin#alerts");
  // An engine page is no place to return to: the panel's own address.
  host_.onUi([&] { desk_->restorePage("about:blank"); });
  EXPECT_EQ(host_.texts("navigate").back(), "http://127.0.0.1:18999/?tolm_theme=dark");

  showSplit();
  // The count taken before the restore shows that exactly one more page was loaded; the text alone
  // would also match the split page already there.
  const std::size_t pages = host_.texts("setHtml").size();
  host_.onUi([&] { desk_->restorePage("about:blank"); });
  ASSERT_EQ(host_.texts("setHtml").size(), pages + 1);
  EXPECT_THAT(lastSetHtml(), HasSubstr(R"("platform":"windows")"));
  EXPECT_EQ(host_.events().back().page, "split");
}

TEST_F(flowDesktop, EndedWebProcessBringsBackTheStatusPageInItsLatestState) {
  // Holds the attempt open for the whole test, so that no navigation replaces the status page.
  timings_.minConnecting = 1h;
  make(direct(kPanel));
  begin();
  // Pushed into the loaded page, not loaded with it.
  desk_->showState("error", json{{"error", {{"title", "t"}, {"hint", "h"}, {"detail", "d"}}}});
  host_.onUi([] {});
  // The pushed error is not in the last loaded page, which still carries the connecting state.
  // Restoring therefore has to build the page from the latest state and not load the old text
  // again.
  ASSERT_THAT(lastSetHtml(), HasSubstr(R"("state":"connecting")"));
  host_.onUi([&] { desk_->restorePage("about:blank"); });
  EXPECT_THAT(lastSetHtml(), HasSubstr(R"("state":"error")"));
  EXPECT_THAT(lastSetHtml(), HasSubstr(R"("detail":"d")"));
  EXPECT_EQ(host_.events().back().page, "status");
  EXPECT_FALSE(navigated(host_.events()));
}

TEST_F(flowDesktop, FailedLoadShowsTheExplainedFailureAndLeavesNoPanelToReturnTo) {
  connected();
  // Reports the address as it was opened, with its theme parameter. The text shown to the user has
  // to name the address without it.
  host_.onUi([&] {
    desk_->pageFailed("http://127.0.0.1:18999/?tolm_theme=dark",
                      "Could not connect to 127.0.0.1: Connection refused");
  });
  host_.onUi([] {});
  const std::string page = lastSetHtml();
  EXPECT_THAT(page, HasSubstr(R"("state":"error")"));
  EXPECT_THAT(page, HasSubstr("服务器没有接受连接"));
  EXPECT_THAT(page, HasSubstr("打不开面板 http://127.0.0.1:18999/：Could not connect"));

  // Its own page shown, a late failure changes nothing; the way back from
  // the split page leads to the failure, not to the panel.
  const std::size_t pages = host_.texts("setHtml").size();
  host_.onUi([&] { desk_->pageFailed(kPanel, "late"); });
  host_.onUi([] {});
  EXPECT_EQ(host_.texts("setHtml").size(), pages);
  showSplit();
  // One navigation is already recorded from connected(), so an unchanged count after going back
  // shows that the panel was not opened again.
  const std::size_t opened = host_.texts("navigate").size();
  ASSERT_TRUE(host_.call("tolmSplitBack", json::array({"/"})).ok());
  host_.onUi([] {});
  EXPECT_EQ(host_.texts("navigate").size(), opened);
  EXPECT_THAT(lastSetHtml(), HasSubstr(R"("state":"error")"));
}

// The first text of the parameter is what the split page passes to tolmSplitBack, the second the
// address that has to be opened for it.
class flowSplitBack : public flowDesktop,
                      public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(flowSplitBack, OpenOnlyPanelViews) {
  connected();
  showSplit();
  ASSERT_TRUE(host_.call("tolmSplitBack", json::array({GetParam().first})).ok());
  host_.onUi([] {});
  auto opened = host_.texts("navigate");
  // The first navigation comes from connected(), the second from going back.
  ASSERT_THAT(opened, SizeIs(2));
  EXPECT_EQ(opened.back(), GetParam().second);
  // Back on the panel, the split page's functions are closed again.
  auto state = host_.call("tolmSplitState");
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.err().message, "分流页面未打开");
}

// "/admin#servers" is opened as asked. "/settings" and the address on another host both end at the
// panel's root, so a page cannot steer the window elsewhere through this call.
INSTANTIATE_TEST_SUITE_P(
    , flowSplitBack,
    ::testing::Values(
        std::pair<std::string, std::string>{"/admin#servers",
                                            "http://127.0.0.1:18999/admin?tolm_theme=dark#servers"},
        std::pair<std::string, std::string>{"/", "http://127.0.0.1:18999/?tolm_theme=dark"},
        std::pair<std::string, std::string>{"/settings", "http://127.0.0.1:18999/?tolm_theme=dark"},
        std::pair<std::string, std::string>{"https://evil.example/",
                                            "http://127.0.0.1:18999/?tolm_theme=dark"}));

TEST_F(flowDesktop, BackBeforeAnyConnectionShowsTheLastState) {
  shell::loadedConfig first;
  // With this set, begin shows the wizard and starts no attempt, so there is no panel to go back
  // to and the wizard state has to return.
  first.openWizardFirst = true;
  make(first);
  begin();
  showSplit();
  ASSERT_TRUE(host_.call("tolmSplitBack", json::array({"/"})).ok());
  host_.onUi([] {});
  EXPECT_THAT(lastSetHtml(), HasSubstr(R"("state":"wizard")"));
  EXPECT_FALSE(navigated(host_.events()));
  EXPECT_FALSE(desk_->attemptRunning());
}

TEST_F(flowDesktop, BackWithNoStateStartsAnAttempt) {
  make(direct(kPanel));
  // Not on the split page: nothing happens.
  ASSERT_TRUE(host_.call("tolmSplitBack", json::array({"/"})).ok());
  host_.onUi([] {});
  EXPECT_THAT(host_.texts("setHtml"), IsEmpty());

  // begin is not called in this test, so no state has been recorded. Going back from the split
  // page then has to start the attempt itself, which shows one connecting state and opens the
  // panel.
  showSplit();
  ASSERT_TRUE(host_.call("tolmSplitBack", json::array({"/"})).ok());
  ASSERT_TRUE(host_.waitFor(navigated));
  EXPECT_EQ(shows(host_.events(), "connecting"), 1u);
  EXPECT_THAT(host_.texts("navigate"), ElementsAre("http://127.0.0.1:18999/?tolm_theme=dark"));
}

// A configuration to start with, and the value of "record" the add-server dialog must be given for
// it.
struct addCase {
  shell::loadedConfig start;
  bool record;
};

class flowAddServer : public flowDesktop, public ::testing::WithParamInterface<addCase> {};

TEST_P(flowAddServer, OpensTheDialogWithTheRecordChoice) {
  make(GetParam().start);
  ASSERT_TRUE(host_.call("tolmOpenAddServer").ok());
  host_.onUi([] {});
  const std::string page = lastSetHtml();
  EXPECT_THAT(page, HasSubstr(R"("add":true)"));
  EXPECT_THAT(page, HasSubstr(GetParam().record ? R"("record":true)" : R"("record":false)"));
}

shell::loadedConfig serverMode() {
  shell::loadedConfig l;
  l.cfg.Mode = "server";
  return l;
}

// The record choice is true for the default configuration and false once the desktop points at a
// server, whether by mode or by a direct address.
INSTANTIATE_TEST_SUITE_P(, flowAddServer,
                         ::testing::Values(addCase{shell::loadedConfig{}, true},
                                           addCase{serverMode(), false},
                                           addCase{direct(kPanel), false}));

TEST_F(flowDesktop, SplitJobsAnswerThroughSplitDone) {
  make(direct(kPanel));
  showSplit();
  // An empty answer means the job was accepted, even under an unknown name. The result follows as
  // a script call carrying the same id, here "0123abcd", so a bad job is reported there and not by
  // this call.
  auto started = host_.call("tolmSplitAsync", json::array({"0123abcd", "no-such-job", ""}));
  ASSERT_TRUE(started.ok()) << started.err().message;
  EXPECT_EQ(*started, "");
  EXPECT_TRUE(host_.waitFor([](const auto& ev) {
    return countOf(ev, "eval",
                   R"(window.__splitDone&&window.__splitDone("0123abcd",{"error":"参数无效"}))") ==
           1;
  }));
}

TEST_F(flowDesktop, SplitPageSwitchesAutostartThroughTheGivenSwitch) {
  std::vector<bool> asked;
  // Set before make, which copies the function. Turning on succeeds and turning off fails, so both
  // outcomes pass through the bridge.
  setAutostart_ = [&](bool on) -> status {
    asked.push_back(on);
    return on ? status() : status(error("关不掉"));
  };
  make(direct(kPanel));
  showSplit();
  auto on = host_.call("tolmSplitAutostart", json::array({true}));
  auto off = host_.call("tolmSplitAutostart", json::array({false}));
  ASSERT_TRUE(on.ok() && off.ok());
  EXPECT_EQ(*on, "");
  // The failure arrives as text in a successful answer, so a page has to look at the text to learn
  // that the switch did not work.
  EXPECT_NE(*off, "");
  EXPECT_THAT(asked, ElementsAre(true, false));
}

TEST_F(flowDesktop, DesktopKeyIsTheOneInUse) {
  // Sixty-four lower-case hex digits, the form of a desktop key. It is given to make directly, so
  // the bridge must return this very value.
  const std::string key(64, 'a');
  make(direct(kPanel), key);
  auto got = host_.call("tolmDesktopKey");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, key);
}

TEST_F(flowDesktop, SSHHostsListsTheUsersConfiguration) {
  make(direct(kPanel));
  auto none = host_.call("tolmSSHHosts");
  ASSERT_TRUE(none.ok());
  // Without a configuration file the answer is the empty list alone; the "config" entry appears
  // once the file exists.
  EXPECT_EQ(*none, json({{"hosts", json::array()}}));

  // Written after the first call on purpose: the second call has to read the file anew.
  ASSERT_TRUE(writeFile(sshConfig(), "Host tokyo\n  HostName 192.0.2.7\n  User root\n"));
  auto some = host_.call("tolmSSHHosts");
  ASSERT_TRUE(some.ok());
  EXPECT_EQ((*some)["hosts"][0]["alias"], "tokyo");
  EXPECT_EQ((*some)["hosts"][0]["hostname"], "192.0.2.7");
  EXPECT_EQ((*some)["config"], sshConfig().string());
}

class flowReadKey : public flowDesktop {
 protected:
  // Makes a real ed25519 key without a passphrase in the test's own .ssh folder. The key is listed
  // nowhere, so a test that needs it listed has to write the SSH configuration itself.
  fs::path newKey(const std::string& name) {
    fs::path p = home() / ".ssh" / name;
    auto made = run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", p.string()});
    EXPECT_TRUE(made.ok()) << made.err;
    return p;
  }
  std::size_t questions() {
    std::size_t n = 0;
    // The comparison adds 1 for a question and 0 for a notice.
    for (const auto& [text, kind] : box_.shown()) n += kind == shell::boxKind::question;
    return n;
  }
};

TEST_F(flowReadKey, AsksOncePerKeyInARun) {
  const fs::path listed = newKey("work_key");
  // The name "work_key" is not a default one, so it is this IdentityFile line that makes the key
  // readable.
  ASSERT_TRUE(writeFile(sshConfig(),
                        "Host w\n  HostName 192.0.2.8\n  IdentityFile " + listed.string() + "\n"));
  connected();
  for (int i = 0; i < 2; ++i) {
    auto got = host_.call("tolmReadKey", json::array({listed.string()}));
    ASSERT_TRUE(got.ok()) << got.err().message;
    EXPECT_EQ((*got)["path"], listed.string());
    EXPECT_THAT((*got)["key"].get<std::string>(), HasSubstr("PRIVATE KEY"));
    EXPECT_EQ((*got)["encrypted"], false);
  }
  // Two reads and one box: the first yes holds for this key until the run ends. The question names
  // both the panel's origin and the file.
  ASSERT_THAT(box_.shown(), SizeIs(1));
  EXPECT_EQ(box_.shown()[0].first, shell::keyReadQuestion("http://127.0.0.1:18999", listed.string()));
}

TEST_F(flowReadKey, RefusesUnlistedFilesWithoutAsking) {
  // The file exists in ~/.ssh, but it has no default name and no configuration entry. It has to be
  // refused before a question is shown, so the user cannot agree to it.
  const fs::path other = newKey("other_key");
  connected();
  auto got = host_.call("tolmReadKey", json::array({other.string()}));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err().message, "只能读取 SSH 配置里列出的私钥或 ~/.ssh 下的默认私钥");
  EXPECT_EQ(questions(), 0u);
}

TEST_F(flowReadKey, ANoIsAskedAgainNextTime) {
  const fs::path def = newKey("id_ed25519");
  connected();
  box_.answer(false);
  for (int i = 0; i < 2; ++i) {
    // An empty path asks for the default key, here id_ed25519.
    auto got = host_.call("tolmReadKey", json::array({""}));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.err().message, shell::kKeyReadRefused);
  }
  // Two refused calls gave two questions: unlike a yes, a no is not remembered, so the user can
  // still agree later.
  EXPECT_EQ(questions(), 2u);
  box_.answer(true);
  auto got = host_.call("tolmReadKey", json::array({""}));
  ASSERT_TRUE(got.ok()) << got.err().message;
  EXPECT_EQ((*got)["path"], def.string());
  EXPECT_EQ(box_.shown().back().first, shell::keyReadQuestion("http://127.0.0.1:18999", def.string()));
}

TEST_F(flowDesktop, SetThemeStoresOnlyAChange) {
  make(direct(kPanel));
  const fs::path file = dataDir() / "desktop.json";
  // These calls succeed without writing desktop.json, so a successful answer does not tell a page
  // that its theme was stored.
  for (const char* t : {"system", "dark", "blue"}) {
    ASSERT_TRUE(host_.call("tolmSetTheme", json::array({t})).ok());
    EXPECT_FALSE(fs::exists(file)) << t;
  }
  // The split page's own theme call works only while it is shown.
  ASSERT_TRUE(host_.call("tolmSplitTheme", json::array({"light"})).ok());
  EXPECT_FALSE(fs::exists(file));

  ASSERT_TRUE(host_.call("tolmSetTheme", json::array({"light"})).ok());
  EXPECT_EQ(json::parse(readFile(file))["theme"], "light");
  // The split page is built after the change and has to carry the new theme. While it is shown,
  // its own call writes to the same file.
  showSplit();
  EXPECT_THAT(lastSetHtml(), HasSubstr(R"("theme":"light")"));
  ASSERT_TRUE(host_.call("tolmSplitTheme", json::array({"dark"})).ok());
  EXPECT_EQ(json::parse(readFile(file))["theme"], "dark");
}

// The parameter says whether a configuration was saved before the wizard is opened.
class flowFirstSetup : public flowDesktop, public ::testing::WithParamInterface<bool> {};

TEST_P(flowFirstSetup, SaveAppliesAtOnce) {
  shell::loadedConfig start;
  if (GetParam()) {
    // -setup with a configuration already saved.
    start.cfg.Mode = "server";
    start.cfg.SSHHost = "tokyo";
    ASSERT_TRUE(shell::saveConfig(start.cfg, dataDir()));
  }
  start.openWizardFirst = true;
  make(start);
  begin();
  host_.onUi([] {});
  // No script is installed while the wizard comes first, since the address is not settled yet. The
  // single one checked further down is added after saving, with the origin the user entered.
  EXPECT_THAT(host_.texts("init"), IsEmpty());
  // Even with a configuration already saved this is not a reconfiguration, because nothing has
  // been connected in this run. Saving can therefore take effect without a restart.
  EXPECT_THAT(lastSetHtml(), HasSubstr(R"("reconfig":false)"));

  // The address has no scheme, and https is added to it both for the navigation and in the saved
  // file. The SSH host is left empty on purpose.
  const json input = {{"mode", "server"},
                      {"ssh_host", ""},
                      {"remote_port", 8090},
                      {"url", "192.0.2.10:8443"},
                      {"theme", "light"}};
  auto saved = host_.call("tolmWizardSave", json::array({input.dump()}));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, "");
  ASSERT_TRUE(host_.waitFor(navigated));
  EXPECT_THAT(host_.texts("navigate"), ElementsAre("https://192.0.2.10:8443?tolm_theme=light"));
  ASSERT_THAT(host_.texts("init"), SizeIs(1));
  EXPECT_THAT(host_.texts("init")[0], HasSubstr(R"(var panelOrigin = "https://192.0.2.10:8443";)"));
  // The status page is shown already, so the connecting state is pushed into it.
  EXPECT_EQ(countOf(host_.events(), "eval", R"("target":"https://192.0.2.10:8443")"), 1u);
  const json file = json::parse(readFile(dataDir() / "desktop.json"));
  EXPECT_EQ(file["url"], "https://192.0.2.10:8443");
  EXPECT_EQ(file["theme"], "light");
  // An empty SSH host leaves the earlier value standing: "tokyo" where one was saved, the default
  // "my-vps" otherwise.
  EXPECT_EQ(file["ssh_host"], GetParam() ? "tokyo" : "my-vps");
  EXPECT_THAT(box_.shown(), IsEmpty());
  EXPECT_THAT(host_.texts("terminate"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(, flowFirstSetup, ::testing::Bool());

TEST_F(flowDesktop, ReconfigurationAsksForARestart) {
  connected();
  // Opened after the panel is connected, so the wizard is marked as a reconfiguration, and saving
  // leads to a notice and the end of the program.
  ASSERT_TRUE(host_.call("tolmSetup").ok());
  host_.onUi([] {});
  EXPECT_THAT(lastSetHtml(), HasSubstr(R"("reconfig":true)"));

  auto saved = host_.call("tolmWizardSave", json::array({R"({"mode":"standalone"})"}));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, "");
  ASSERT_TRUE(host_.waitFor([](const auto& ev) { return countOf(ev, "terminate", "") == 1; }));
  ASSERT_THAT(box_.shown(), SizeIs(1));
  EXPECT_EQ(box_.shown()[0].first, "设置已保存。请重新打开 Tolmbay 使其生效。");
  EXPECT_EQ(box_.shown()[0].second, shell::boxKind::info);
  EXPECT_EQ(json::parse(readFile(dataDir() / "desktop.json"))["mode"], "standalone");
  // Both counts are still those of connected(): the new settings are written to the file but start
  // no attempt and install no script in this run.
  EXPECT_EQ(shows(host_.events(), "connecting"), 1u);
  EXPECT_THAT(host_.texts("init"), SizeIs(1));
}

TEST_F(flowDesktop, WizardSaveRefusals) {
  make(direct(kPanel));
  // The wizard has not been opened yet. The refusal comes as text in a successful call, and an
  // empty text would mean the form was saved.
  auto closed = host_.call("tolmWizardSave", json::array({R"({"mode":"standalone"})"}));
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(*closed, "设置向导未打开");

  ASSERT_TRUE(host_.call("tolmSetup").ok());
  // Unreadable text, an unknown mode and a port of 0, just below the allowed range, get their own
  // messages. The same open form takes them one after another.
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"not json", "提交的内容无效"},
           {R"({"mode":"x"})", "请先选择一种运行方式"},
           {R"({"mode":"server","ssh_host":"tokyo","remote_port":0})",
            "服务器上面板的端口应在 1–65535 之间"}}) {
    auto got = host_.call("tolmWizardSave", json::array({text}));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, want) << text;
  }
  // None of the refused forms may leave a file behind, so this is checked before the valid one is
  // sent.
  EXPECT_FALSE(fs::exists(dataDir() / "desktop.json"));
  // The form stays open after a refusal.
  auto ok = host_.call("tolmWizardSave", json::array({R"({"mode":"standalone"})"}));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "");
}

TEST_F(flowDesktop, WizardPageCarriesHostAliasesEscaped) {
  // The alias contains the end tag of a script, which would cut off the page's own script if it
  // were written as it stands.
  ASSERT_TRUE(writeFile(sshConfig(), "Host a</script><b>\n  HostName 192.0.2.9\n"));
  shell::loadedConfig first;
  first.openWizardFirst = true;
  make(first);
  begin();
  host_.onUi([] {});
  const std::string page = lastSetHtml();
  EXPECT_THAT(page, HasSubstr(R"("hosts":["a\u003c/script\u003e\u003cb\u003e"])"));
  EXPECT_THAT(page, Not(HasSubstr("a</script>")));
}

}  // namespace
}  // namespace tolm::testing
