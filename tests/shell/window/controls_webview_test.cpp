// The window controls in a real web view: the page's buttons reach the
// window through the bindings, and the maximised state comes back to the page.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "desktop.h"
#include "fixtures/temp_dir.h"
#include "platform/texts.h"
#include "shell/host/webview.h"
#include "shell/window/window.h"

namespace tolm::shell {
namespace {

using testing::kWorkArea;
using testing::pumpUntil;
using testing::sameRect;

class ControlsInPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testing::desktopError(), "");
    auto v = webView::create({.dataDir = dir_ / "webview2", .width = 800, .height = 500});
    ASSERT_TRUE(v) << v.err().message;
    view_ = std::move(*v);
    w_ = view_->window();
    makeFrameless(w_);
    installWindowControls(*view_, w_);
    watchMaximized(w_, [this](bool max) {
      // The script tests for the hook before calling it, so a change reported while the page has
      // none does nothing instead of raising an error.
      view_->eval(std::string("window.__tolmMaxChanged&&window.__tolmMaxChanged(") +
                  (max ? "true" : "false") + ")");
    });
    // The controls are installed before the page is set, so their script is in place when the
    // document loads. The last wait below confirms it by looking for window.tolmWin.
    view_->setHtml("<!doctype html><html><body>page</body></html>");
    showWindow(w_);
    ASSERT_TRUE(pumpUntil([&] { return windowInFront(w_); }));
    ASSERT_TRUE(pumpUntil([&] { return eval("return typeof window.tolmWin") == json("object"); }));
  }

  // The value of `body` in the page; null when it fails or does not answer.
  json eval(const std::string& body) {
    // The optional tells "no answer yet" from an answer that is an error. Both end as null, so
    // callers compare with an exact value: json(true) cannot be matched by a failed script.
    std::optional<result<json>> got;
    view_->evalResult(body, [&](result<json> r) { got = std::move(r); });
    if (!pumpUntil([&] { return got.has_value(); }) || !*got) return nullptr;
    return **got;
  }

  bool pageSaysMax() {
    return eval("return document.documentElement.classList.contains('tolm-max')") == json(true);
  }

  // Declared before view_, so the folder outlives the web view that keeps its data there.
  testing::TempDir dir_{"tolm-window-view-"};
  std::unique_ptr<webView> view_;
  GtkWindow* w_ = nullptr;
};

TEST_F(ControlsInPageTest, MaxButtonMaximisesAndThePageHearsOfIt) {
  EXPECT_FALSE(pageSaysMax());
  // The trailing return gives the script a plain answer whatever max() returns. Maximising goes on
  // after that answer, so the window state, its frame and the page's class are each polled.
  eval("window.tolmWin.max(); return true");
  EXPECT_TRUE(pumpUntil([&] { return zoomed(w_); }));
  EXPECT_TRUE(pumpUntil([&] {
    GdkRectangle r{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(w_)), &r);
    return sameRect(r, kWorkArea);
  }));
  EXPECT_TRUE(pumpUntil([&] { return pageSaysMax(); }));

  eval("window.tolmWin.max(); return true");
  EXPECT_TRUE(pumpUntil([&] { return !zoomed(w_); }));
  EXPECT_TRUE(pumpUntil([&] { return !pageSaysMax(); }));
}

TEST_F(ControlsInPageTest, CloseButtonLeavesTheDecisionToTheWindow) {
  int closes = 0;
  view_->onClose([&] {
    ++closes;
    gtk_widget_hide(GTK_WIDGET(w_));
    // True means the close has been dealt with, so the window is only hidden and bringUp can show
    // it again below.
    return true;
  });
  eval("window.tolmWin.close(); return true");
  EXPECT_TRUE(pumpUntil([&] { return closes == 1 && !windowShown(w_); }));
  bringUp(w_);
  EXPECT_TRUE(pumpUntil([&] { return windowInFront(w_); }));
}

TEST_F(ControlsInPageTest, MinButtonMinimises) {
  eval("window.tolmWin.min(); return true");
  EXPECT_TRUE(pumpUntil([&] {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w_));
    return (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }));
  EXPECT_FALSE(windowInFront(w_));
}

// The pages' system texts are this edition's, and a page cannot replace them.
TEST_F(ControlsInPageTest, PagesGetTheSystemTextsReadOnly) {
  // Each entry pairs a page name with a pointer to a member of kTexts, so a name wired to the
  // wrong text fails under its own trace.
  for (const auto& [name, field] : platform::kPageTexts) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(eval("return window.tolmText['" + std::string(name) + "']"),
              json(std::string(platform::kTexts.*field)));
  }
  // Writing to a read-only property throws in strict mode and is ignored otherwise. Each attempt
  // has its own try, so the second runs even if the first throws, and the final read must still
  // give the original text.
  EXPECT_EQ(eval("try { window.tolmText = {}; } catch (e) {}"
                 "try { window.tolmText.autostartLead = 'x'; } catch (e) {}"
                 "return window.tolmText.autostartLead"),
            json(std::string(platform::kTexts.autostartLead)));
}

}  // namespace
}  // namespace tolm::shell
