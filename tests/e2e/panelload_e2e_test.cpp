// A direct panel address that cannot be loaded, in the real window: refused,
// on a port the engine never opens, a host name that does not resolve, and
// an HTTPS server whose certificate nothing trusts. Each leads to the
// explained failure view, never to a blank window or the engine's own page.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/desktop_run.h"
#include "fixtures/https_server.h"
#include "fixtures/ports.h"
#include "fixtures/process.h"
#include "fixtures/wait.h"

namespace tolm::testing {
namespace {

using namespace std::chrono_literals;

// The failure view is on show with `title`; its detail contains `detail`.
std::string failureShown(const std::string& title, const std::string& detail) {
  return "window.TOLM_PAGE && !document.getElementById('v-error').hidden && "
         "document.getElementById('e-title').textContent === " +
         json(title).dump() + " && document.getElementById('e-detail').textContent.includes(" +
         json(detail).dump() + ")";
}

class PanelLoadE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x_.ready()) << x_.error(); }

  Xvfb x_;
};

TEST_F(PanelLoadE2E, AnAddressThatCannotLoadShowsTheExplainedFailure) {
  // Its certificate comes from a CA of the test's own, which nothing trusts.
  // It serves many connections at once, as the engine opens them.
  HttpsServer tls;
  ASSERT_TRUE(tls.start());
  const std::uint16_t refused = freePort();
  ASSERT_NE(refused, 0);
  const std::string refusedURL = "http://127.0.0.1:" + std::to_string(refused) + "/";
  const std::string defaultTitle = "没能连上面板";
  struct Case {
    std::string name, url, title, detail;
  } cases[] = {
      {"refused", refusedURL, "服务器没有接受连接", "打不开面板 " + refusedURL},
      {"restricted port", "127.0.0.1:1", defaultTitle, "打不开面板 https://127.0.0.1:1："},
      {"unknown host", "https://not", "找不到这台服务器", "打不开面板 https://not"},
      {"untrusted certificate", tls.url("/"), defaultTitle,
       "打不开面板 " + tls.url("/") + "：HTTPS 证书不被信任（签发者不受信任"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home("tolm-panelload-home-");
    DesktopRun app(home.path());
    ASSERT_TRUE(app.start({"-url", c.url}));
    ASSERT_TRUE(app.waitFor(failureShown(c.title, c.detail), 60s));
    EXPECT_TRUE(
        app.waitFor("document.getElementById('e-hint').textContent.length > 0 && "
                    "document.getElementById('e-retry').textContent === '重试' && "
                    "document.getElementById('e-setup').textContent === '重新设置'"));

    // A retry shows connecting at once, without the last failure, then fails again.
    ASSERT_TRUE(
        app.eval("document.getElementById('e-retry').click(); return true;").value("ok", false));
    ASSERT_TRUE(
        app.waitFor("!document.getElementById('v-connecting').hidden && "
                    "document.getElementById('e-detail').textContent === ''",
                    20s));
    ASSERT_TRUE(app.waitFor(failureShown(c.title, c.detail), 60s));

    ASSERT_TRUE(
        app.eval("document.getElementById('e-setup').click(); return true;").value("ok", false));
    EXPECT_TRUE(
        app.waitFor("!document.getElementById('v-wizard').hidden && "
                    "document.getElementById('w-title').textContent === '重新设置'"));
    if (c.name == "self-signed") app.shot("panel-untrusted");
  }
}

}  // namespace
}  // namespace tolm::testing
