// The host around the bindings: dispatch, init scripts, documents, the
// window's close, the loop, the context menu and the clipboard.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "fixtures/https_server.h"
#include "webview_fixture.h"

namespace tolm::shell {
namespace {

TEST_F(WebViewTest, DispatchFromManyThreadsRunsAllInEachThreadsOrder) {
  constexpr int kThreads = 6, kTasks = 300;
  std::map<int, std::vector<int>> seen;
  std::atomic<int> left = kThreads * kTasks;
  std::thread::id ranOn;
  std::vector<std::thread> threads;
  // The loop sleeps when the threads start: posting has to wake it.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        view_->dispatch([&, t, i] {
          seen[t].push_back(i);
          ranOn = std::this_thread::get_id();
          if (--left == 0) view_->terminate();
        });
      }
    });
  }
  EXPECT_TRUE(runUntilTerminated());
  for (auto& th : threads) th.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [t, order] : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks)) << "thread " << t;
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i) << "thread " << t;
  }
}

TEST_F(WebViewTest, TerminateFromAnotherThreadEndsRun) {
  std::thread other([&] { view_->terminate(); });
  EXPECT_TRUE(runUntilTerminated());
  other.join();
}

TEST_F(WebViewTest, TaskCanTerminateAndLaterTasksWaitForTheNextRun) {
  std::vector<int> ran;
  view_->dispatch([&] {
    ran.push_back(1);
    view_->terminate();
  });
  view_->dispatch([&] {
    ran.push_back(2);
    view_->terminate();
  });
  EXPECT_TRUE(runUntilTerminated());
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_TRUE(runUntilTerminated());
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// How a document gets loaded: from a text, or from a local web server.
enum class loader { html, http };

class Documents : public WebViewTest, public ::testing::WithParamInterface<loader> {
 protected:
  void load(const std::string& html) {
    if (GetParam() == loader::html) return view_->setHtml(html);
    if (web_.port() == 0) {
      ASSERT_TRUE(web_.start());
    }
    const std::string path = "/doc" + std::to_string(++docs_);
    web_.inject(path, testing::Reply{
                          .status = 200, .body = html, .contentType = "text/html; charset=utf-8"});
    view_->navigate(web_.url(path));
  }
  testing::HttpsServer web_{testing::HttpsOptions{.tls = false}};
  int docs_ = 0;
};

TEST_P(Documents, InitScriptsRunFirstInOrderInTheTopFrameOnly) {
  for (const char* name : {"A", "B", "C"}) {
    view_->init(
        std::string(
            "(window.top.__order = window.top.__order || []).push((window === window.top ? 'top ' "
            ": 'frame ') + '") +
        name + "');");
  }
  const std::string doc = page(R"(
    const before = (window.__order || []).slice();
    const f = document.createElement('iframe');
    f.srcdoc = '<p>inner</p>';
    f.onload = () => tolmReport(before, window.__order.slice(), typeof tolmReport);
    document.body.appendChild(f);
  )");
  load(doc);
  ASSERT_EQ(waitReports(1).size(), 1u);
  load(doc);  // and again in every later document
  const auto& r = waitReports(2);
  ASSERT_EQ(r.size(), 2u);
  const json order = {"top A", "top B", "top C"};
  for (const json& one : r) EXPECT_EQ(one, (json{order, order, "function"}));
}

TEST_P(Documents, BindingsWorkInTheDocument) {
  view_->bind("tolmEcho", [](const json& a) -> result<json> { return a; }, anyTopDocument());
  load(page("tolmEcho('one', 2).then(v => tolmReport(v, location.protocol));"));
  const auto& r = waitReports(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], (json{"one", 2}));
  EXPECT_EQ(r[0][1], GetParam() == loader::html ? "about:" : "http:");
}

TEST_P(Documents, EvalRightAfterALoadRunsInTheNewDocument) {
  load(page("window.which = 'old'; tolmReport('loaded');"));
  ASSERT_EQ(waitReports(1).size(), 1u);
  // Asked at once, before the new document exists: it must not reach the old one.
  load(page("window.which = 'new';"));
  view_->eval("tolmReport(window.which, document.readyState)");
  const auto& r = waitReports(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1], (json{"new", "complete"}));
}

INSTANTIATE_TEST_SUITE_P(Loaders, Documents, ::testing::Values(loader::html, loader::http),
                         [](const auto& info) {
                           return info.param == loader::html ? "SetHtml" : "Navigate";
                         });

// What asks the window to close, and what the close callback answers.
struct closeCase {
  std::string label;
  bool pageCloses;              // the page's window.close() instead of the window manager
  std::optional<bool> answers;  // the onClose callback's answer; none = no callback
  bool staysOpen;
};

class CloseRequest : public WebViewTest, public ::testing::WithParamInterface<closeCase> {};

TEST_P(CloseRequest, EndsTheLoopUnlessTheCallbackKeepsTheWindow) {
  const closeCase& c = GetParam();
  int asked = 0;
  if (c.answers) {
    view_->onClose([&, keep = *c.answers] {
      ++asked;
      if (keep) gtk_widget_hide(GTK_WIDGET(view_->window()));
      return keep;
    });
  }
  bool afterwards = false;
  // A close ends the loop at once; otherwise this marker task ends it.
  auto marker = [&] {
    view_->dispatch([&] {
      afterwards = true;
      view_->terminate();
    });
  };
  if (c.pageCloses) {
    // The page's close arrives as WebKit's close signal; the marker follows it.
    g_signal_connect_swapped(
        gtk_bin_get_child(GTK_BIN(view_->window())), "close",
        G_CALLBACK(+[](gpointer m) { (*static_cast<decltype(marker)*>(m))(); }), &marker);
    view_->setHtml(page("window.close();"));
  } else {
    view_->dispatch([&] {
      // What the window manager's close button sends.
      GdkEvent* ev = gdk_event_new(GDK_DELETE);
      ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view_->window()))));
      ev->any.send_event = TRUE;
      gtk_main_do_event(ev);
      gdk_event_free(ev);
      marker();
    });
  }
  EXPECT_TRUE(runUntilTerminated());
  EXPECT_EQ(asked, c.answers ? 1 : 0);
  EXPECT_EQ(afterwards, c.staysOpen);
  ASSERT_NE(view_->window(), nullptr);  // the host still owns it until it goes away
}

INSTANTIATE_TEST_SUITE_P(Sources, CloseRequest,
                         ::testing::Values(closeCase{"WindowNoCallback", false, std::nullopt,
                                                     false},
                                           closeCase{"WindowCallbackDeclines", false, false, false},
                                           closeCase{"WindowCallbackKeeps", false, true, true},
                                           closeCase{"PageNoCallback", true, std::nullopt, false},
                                           closeCase{"PageCallbackKeeps", true, true, true}),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace tolm::shell
