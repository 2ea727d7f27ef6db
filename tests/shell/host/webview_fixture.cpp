/*
 * Gives each test a live web view on its own virtual display, with home and XDG folders inside a
 * temporary directory. Pages talk back through the tolmReport binding, which stores its arguments
 * and ends the loop once enough have come. waitReports sets that number and runs the loop under a
 * time limit.
 */
#include "webview_fixture.h"

#include <glib.h>

#include <filesystem>

namespace tolm::shell {

void WebViewTest::SetUp() {
  ASSERT_FALSE(dir_.path().empty());
  for (const char* name :
       {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    const auto folder = dir_ / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    // Set before the display and the view are created, so that both start with these folders.
    env_.push_back(std::make_unique<testing::ScopedEnv>(name, folder.string()));
  }
  x_ = std::make_unique<testing::Xvfb>();
  ASSERT_TRUE(x_->ready()) << x_->error();
  auto v = webView::create({.dataDir = dir_ / "webview2"});
  ASSERT_TRUE(v) << v.err().message;
  view_ = std::move(*v);
  view_->bind("tolmReport", [this](const json& args) -> result<json> {
    reports_.push_back(args);
    if (reports_.size() >= wanted_) view_->terminate();
    return json(nullptr);
  }, anyTopDocument());
}

void WebViewTest::TearDown() {
  // The view goes first, while the display it is connected to still runs.
  view_.reset();
  x_.reset();
}

bool WebViewTest::runUntilTerminated(std::chrono::milliseconds bound) {
  struct guard {
    webView* view;
    bool fired = false;
  } g{view_.get()};
  const guint id = g_timeout_add(
      static_cast<guint>(bound.count()),
      [](gpointer p) -> gboolean {
        auto* g = static_cast<guard*>(p);
        g->fired = true;
        g->view->terminate();
        return G_SOURCE_REMOVE;
      },
      &g);
  view_->run();
  // Left in place, the timer would later write to g after this frame is gone; once fired, it has
  // already removed itself.
  if (!g.fired) g_source_remove(id);
  return !g.fired;
}

const std::vector<json>& WebViewTest::waitReports(std::size_t count,
                                                  std::chrono::milliseconds bound) {
  // Counts all reports since SetUp, so a second wait asks for the running total.
  wanted_ = count;
  if (reports_.size() < count) {
    EXPECT_TRUE(runUntilTerminated(bound))
        << "the page reported " << reports_.size() << " of " << count;
  }
  return reports_;
}

std::string WebViewTest::page(const std::string& script) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>\n" + script +
         "\n</script></body></html>";
}

}  // namespace tolm::shell
