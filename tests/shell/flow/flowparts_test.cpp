// The pure parts of the flow: panel links, the desktop script's values, the
// status page's state object and the scripts that reach the pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "shell/flow/desktopjs.h"
#include "shell/flow/panellink.h"
#include "shell/flow/statepage.h"

namespace tolm::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks the functions that build the flow's addresses, state objects and scripts, without
// starting a desktop. The tables feed addresses to the link, display and origin functions. The
// later tests follow a state from the configuration or error it is built from to the page or
// script call that carries it, including the escaping that keeps a value from ending the script.
struct linkCase {
  std::string address, path, theme, want;
};

class flowPanelLink : public ::testing::TestWithParam<linkCase> {};

TEST_P(flowPanelLink, Opens) {
  const auto& c = GetParam();
  EXPECT_EQ(panelLink(c.address, c.path, c.theme), c.want);
}

// A "system" theme adds no parameter. An accepted view replaces the path and query of the address,
// so "/x?z=1" with "/" becomes "/". A refused one leaves them in place, as "/x" stays for "/evil".
// The fragment is checked as well: "/admin#Servers" with a capital letter is refused, and so is an
// address without a scheme that starts with two slashes.
INSTANTIATE_TEST_SUITE_P(
    , flowPanelLink,
    ::testing::Values(
        linkCase{"http://127.0.0.1:18188/", "", "dark", "http://127.0.0.1:18188/?tolm_theme=dark"},
        linkCase{"http://127.0.0.1:18188/", "", "system", "http://127.0.0.1:18188/"},
        linkCase{"http://127.0.0.1:18188/", "/admin#servers", "light",
                 "http://127.0.0.1:18188/admin?tolm_theme=light#servers"},
        linkCase{"http://127.0.0.1:18188/x?z=1", "/", "dark",
                 "http://127.0.0.1:18188/?tolm_theme=dark"},
        // Only the root and administration views may be opened from a page.
        linkCase{"http://127.0.0.1:18188/", "/settings", "dark",
                 "http://127.0.0.1:18188/?tolm_theme=dark"},
        linkCase{"http://127.0.0.1:18188/", "https://evil.example/", "dark",
                 "http://127.0.0.1:18188/?tolm_theme=dark"},
        linkCase{"http://127.0.0.1:18188/", "//evil.example/admin#x", "system",
                 "http://127.0.0.1:18188/"},
        linkCase{"http://127.0.0.1:18188/", "/admin#Servers", "system", "http://127.0.0.1:18188/"},
        // The query is written again in key order, with the theme replaced.
        linkCase{"https://p.example/x?b=2&tolm_theme=light&a=1", "/evil", "dark",
                 "https://p.example/x?a=1&b=2&tolm_theme=dark"},
        linkCase{"not an address", "/", "dark", "not an address"}));

struct shownCase {
  std::string address, want;
};

class flowShownAddress : public ::testing::TestWithParam<shownCase> {};

TEST_P(flowShownAddress, DropsTheThemeParameter) {
  EXPECT_EQ(shownAddress(GetParam().address), GetParam().want);
}

// The question mark goes too when the theme was the sole parameter, while other parameters and the
// fragment stay. Text that is no address comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    , flowShownAddress,
    ::testing::Values(
        shownCase{"http://127.0.0.1:18188/?tolm_theme=dark", "http://127.0.0.1:18188/"},
        shownCase{"https://127.0.0.1:1?tolm_theme=light", "https://127.0.0.1:1"},
        shownCase{"https://p.example/x?a=1&tolm_theme=dark#v", "https://p.example/x?a=1#v"},
        shownCase{"https://not", "https://not"}, shownCase{"not an address", "not an address"}));

struct originCase {
  std::string url, want;
};

class flowPanelOrigin : public ::testing::TestWithParam<originCase> {};

TEST_P(flowPanelOrigin, IsTheBrowsersOrigin) {
  EXPECT_EQ(panelOrigin(GetParam().url), GetParam().want);
}

// Scheme and host are put in lower case, and the path, query and fragment are dropped. The default
// ports 443 for https and 80 for http disappear, while 8443 stays. Without a host or a scheme the
// result is empty.
INSTANTIATE_TEST_SUITE_P(
    , flowPanelOrigin,
    ::testing::Values(originCase{"", ""},
                      originCase{"https://192.0.2.10:8443", "https://192.0.2.10:8443"},
                      originCase{"HTTPS://Panel.Example.com:443/x?y#z",
                                 "https://panel.example.com"},
                      originCase{"http://h.example:80/", "http://h.example"},
                      originCase{"https://", ""}, originCase{"::no scheme", ""}));

TEST(flowDesktopJS, WritesOriginAndThemeAsJsonTexts) {
  // Each marker is followed by a default value, and the replacement takes the place of both, so
  // the script is also valid before it is filled.
  const std::string script = R"(var o = /*ORIGIN*/""; var t = /*THEME*/"system";)";
  EXPECT_EQ(desktopJSFrom(script, "https://a.example:8443/x", "light"),
            R"(var o = "https://a.example:8443"; var t = "light";)");
  EXPECT_EQ(desktopJSFrom(script, "", "system"), R"(var o = ""; var t = "system";)");
  // An unknown theme is written as "system" and does not reach the script.
  EXPECT_EQ(desktopJSFrom(script, "", "blue"), R"(var o = ""; var t = "system";)");
}

TEST(flowDesktopJS, FillsTheCarriedScript) {
  const std::string js = desktopJS("https://192.0.2.10:8443", "dark");
  // Stops here if the script was not carried along, since the checks after it would say little
  // about an empty text.
  ASSERT_FALSE(js.empty());
  EXPECT_THAT(js, HasSubstr(R"(var panelOrigin = "https://192.0.2.10:8443";)"));
  EXPECT_THAT(js, HasSubstr(R"(var theme = "dark";)"));
  EXPECT_THAT(js, Not(HasSubstr("/*ORIGIN*/")));
}

TEST(flowUiState, DataKeysFollowAndReplace) {
  config cfg;
  cfg.Theme = "light";
  const json wiz = wizardPayload({"a", "b"}, "", json{{"reconfig", true}}, cfg);
  // The data holds a theme of its own, which has to win over the "light" of the configuration.
  const json s = uiState("error", json{{"error", {{"title", "t"}}}, {"theme", "dark"}}, cfg, wiz);
  // Comparing the written text checks the order of the keys as well: the replaced theme keeps its
  // place, and the new error key comes last.
  EXPECT_EQ(
      s.dump(),
      json({{"state", "error"}, {"theme", "dark"}, {"wizard", wiz}, {"error", {{"title", "t"}}}})
          .dump());
  EXPECT_EQ(wiz["hosts"], json({"a", "b"}));
  EXPECT_EQ(wiz["reconfig"], true);
  EXPECT_EQ(wiz["cur"], json({{"mode", "standalone"},
                              {"ssh_host", "my-vps"},
                              {"remote_port", 8090},
                              {"url", ""},
                              {"theme", "light"}}));
}

TEST(flowUiState, ReconfigOnlyForABooleanTrue) {
  config cfg;
  // The text "true" and the number 1 both count as false, as does a missing key.
  for (const json& data : {json::object(), json{{"reconfig", "true"}}, json{{"reconfig", 1}},
                           json{{"reconfig", false}}}) {
    EXPECT_EQ(wizardPayload({}, "x", data, cfg)["reconfig"], false) << data.dump();
  }
  // No hosts give an empty list and not null, so a page can go through it without a check.
  EXPECT_EQ(wizardPayload({}, "x", json::object(), cfg)["hosts"], json::array());
}

TEST(flowUiPage, NoValueEndsTheScript) {
  const json state = {{"state", "wizard"}, {"wizard", {{"hosts", {"a</script><b>&"}}}}};
  // The marker stands in the template twice, to show that the second one is left as it is. The
  // state's value holds a script end tag and an ampersand, and both have to come out escaped.
  const std::string page = uiPage("<script>var P = /*DATA*/null; /*DATA*/null</script>", state);
  EXPECT_THAT(page, HasSubstr(R"(a\u003c/script\u003e\u003cb\u003e\u0026)"));
  EXPECT_THAT(page, Not(HasSubstr("a</script>")));
  EXPECT_THAT(page, HasSubstr("; /*DATA*/null</script>"));  // the first marker only
}

TEST(flowUiPage, FillsTheCarriedStatusPage) {
  // Without a template the page carried in the program is used, so this also shows that it still
  // has the marker.
  const std::string page = uiPage(json{{"state", "connecting"}});
  ASSERT_FALSE(page.empty());
  EXPECT_THAT(page, HasSubstr(R"(var TOLM_PAGE = {"state":"connecting"};)"));
}

TEST(flowConnectingState, NamesTheTarget) {
  config cfg;
  // A default configuration runs the panel on this machine, so there is no target to name.
  EXPECT_EQ(connectingState(cfg)["connecting"]["title"], "正在启动本机面板…");
  EXPECT_EQ(connectingState(cfg)["connecting"]["target"], "");
  cfg.Mode = "server";
  cfg.SSHHost = "tokyo";
  cfg.RemotePort = 9000;
  EXPECT_EQ(connectingState(cfg)["connecting"]["target"], "ssh tokyo → 127.0.0.1:9000");
  // The SSH host and port are still set here, yet the direct address takes their place in the
  // target.
  cfg.URL = "https://192.0.2.10:8443";
  EXPECT_EQ(connectingState(cfg)["connecting"], json({{"title", "正在连接服务器…"},
                                                      {"lead", "正在打开面板，马上就好。"},
                                                      {"target", "https://192.0.2.10:8443"}}));
}

TEST(flowErrorState, ExplainsAndKeepsTheWholeText) {
  const std::string text =
      "SSH 隧道建立失败（ssh x）：\nssh: connect to host x port 22: Connection timed out";
  const json e = errorState(error(text))["error"];
  EXPECT_EQ(e["title"], "连接服务器超时");
  EXPECT_THAT(e["hint"].get<std::string>(), HasSubstr("10 秒内没连上"));
  EXPECT_EQ(e["detail"], text);
  // An error that is not recognised gets an empty title and hint, but its text still reaches the
  // page as the detail.
  EXPECT_EQ(errorState(error("something else"))["error"],
            json({{"title", ""}, {"hint", ""}, {"detail", "something else"}}));
}

TEST(flowPageScripts, AreGuardedCalls) {
  // The test before the call makes the script do nothing on a page that lacks the function.
  EXPECT_EQ(finishScript(), "window.tolmFinish&&window.tolmFinish()");
  EXPECT_EQ(setStateScript(json{{"state", "x</script>"}}),
            R"(window.tolmSetState&&window.tolmSetState({"state":"x\u003c/script\u003e"}))");
  // The job id is written as a JSON text too, so a quote inside it becomes \" and cannot end the
  // argument early.
  EXPECT_EQ(splitDoneScript("a\"b", json{{"error", ""}}),
            R"(window.__splitDone&&window.__splitDone("a\"b",{"error":""}))");
}

}  // namespace
}  // namespace tolm::shell
