// Who may reach a binding: only a top-level document, through its global,
// named to the check by the origin it really has and by the page the host
// loaded; frames, data: documents and lookalike pages get nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/https_server.h"
#include "webview_fixture.h"

namespace tolm::shell {
namespace {

// What a document learns of the host's channel from inside: every way in
// that a page script could try.
constexpr const char* kProbeScript = R"(
  function probe() {
    const names = ['tolmGuarded', 'tolmReport', 'tolmHost'];
    const r = { webkit: typeof window.webkit, globals: names.map(n => typeof window[n]) };
    try {
      r.handlers = names.map(n => typeof window.webkit.messageHandlers[n]);
    } catch (e) { r.handlers = 'none'; }
    return r;
  }
)";

// A data: address holding `html`.
std::string dataUrl(const std::string& html) {
  static const char* hex = "0123456789ABCDEF";
  // Everything but ASCII letters and digits is escaped byte by byte: '<' is 0x3C and becomes %3C,
  // and a character of several UTF-8 bytes becomes several escapes.
  std::string out = "data:text/html;charset=utf-8,";
  // unsigned char matters twice: isalnum is undefined for negative values, and the shift below
  // needs an index from 0 to 15.
  for (unsigned char c : html) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Binds a guarded function that records who asks and how often it answers, beside two local web
// servers. The using lines make page and view_ public, because the lambdas of the parameter table
// work on the fixture from outside.
class Callers : public WebViewTest {
 public:
  using WebViewTest::page;
  using WebViewTest::view_;
  void SetUp() override {
    WebViewTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check
    // view_ could be null below.
    if (HasFatalFailure()) return;
    view_->bind(
        "tolmGuarded",
        [this](const json&) -> result<json> {
          ++answered_;
          return json("secret");
        },
        [this](const caller& c) {
          // Recorded before the decision, so refused callers can be looked at too.
          asked_.push_back(c);
          // An empty allow_ counts as a refusal: unless a test sets it, every caller is turned
          // away.
          return allow_ && allow_(c);
        });
    ASSERT_TRUE(a_.start());
    ASSERT_TRUE(b_.start());
  }
  void serve(testing::HttpsServer& web, const std::string& path, const std::string& html) {
    web.inject(path, testing::Reply{
                         .status = 200, .body = html, .contentType = "text/html; charset=utf-8"});
  }
  // Plain http to match the servers' tls = false; the port is known only once the server has
  // started.
  std::string origin(const testing::HttpsServer& web) const {
    return "http://127.0.0.1:" + std::to_string(web.port());
  }

  // Two servers on different ports are two origins, which is what makes a frame from b_ foreign to
  // a page from a_.
  testing::HttpsServer a_{testing::HttpsOptions{.tls = false}};
  testing::HttpsServer b_{testing::HttpsOptions{.tls = false}};
  std::function<bool(const caller&)> allow_;
  std::vector<caller> asked_;
  int answered_ = 0;
};

// The host's own world and channel stay invisible to the page itself.
TEST_F(Callers, TheChannelIsOutOfThePagesReach) {
  // Loaded under the name "status", so even the host's own page is shown to have no channel beyond
  // its globals.
  view_->setHtml(page(std::string(kProbeScript) + "tolmReport(probe());"), "status");
  const auto& r = waitReports(1);
  ASSERT_EQ(r.size(), 1u);
  // The two bound names are functions, while tolmHost is no global. handlers is "none" because
  // reading messageHandlers of an undefined webkit throws.
  EXPECT_EQ(r[0][0], (json{{"webkit", "undefined"},
                           {"globals", {"function", "function", "undefined"}},
                           {"handlers", "none"}}));
}

// Frames of every kind inside a page: none has a global or a channel, and
// no call from one reaches the host.
TEST_F(Callers, FramesHaveNoWayIn) {
  // Beyond the probe, each frame tries its parent's global and a direct post to the host's
  // handler, then tells the parent what happened. Messages to the parent work across origins, so
  // even a foreign frame can answer.
  const std::string frame = page(std::string(kProbeScript) + R"(
    const r = probe();
    r.parent = (() => { try { return typeof parent.tolmGuarded; } catch (e) { return 'blocked'; } })();
    try { window.webkit.messageHandlers.tolmHost.postMessage('{}'); r.posted = true; }
    catch (e) { r.posted = false; }
    parent.postMessage(JSON.stringify([location.protocol, r]), '*');
  )");
  serve(a_, "/same", frame);
  serve(b_, "/foreign", frame);
  // A simpler script than the other frames have: it reports only the probe, so its expected result
  // has no parent or posted entry.
  const std::string dataFrame = dataUrl(std::string("<script>") + kProbeScript +
                                        "parent.postMessage(JSON.stringify(['data:', probe()]), "
                                        "'*');</script>");
  // Collects four messages before it reports, since frames load in no fixed order. Sorting by the
  // first entry puts "data:" first, the two "http:" frames next and "srcdoc" last, the positions
  // the checks below rely on.
  serve(a_, "/panel", page(R"(
    const seen = [];
    window.addEventListener('message', e => {
      seen.push(JSON.parse(e.data));
      if (seen.length === 4) tolmReport(seen.sort((x, y) => x[0] < y[0] ? -1 : 1), window.open('about:blank') === null);
    });
    for (const src of [)" + json(b_.url("/foreign")).dump() + ", '/same', " +
                               json(dataFrame).dump() + R"(]) {
      const f = document.createElement('iframe');
      f.src = src;
      document.body.appendChild(f);
    }
    const s = document.createElement('iframe');
    s.srcdoc = '<script>parent.postMessage(JSON.stringify(["srcdoc", {webkit: typeof window.webkit, globals: [typeof window.tolmGuarded]}]), "*")<' + '/script>';
    document.body.appendChild(s);
  )"));
  view_->navigate(a_.url("/panel"));
  const auto& r = waitReports(1);
  ASSERT_EQ(r.size(), 1u);
  const json none = {{"webkit", "undefined"},
                     {"globals", {"undefined", "undefined", "undefined"}},
                     {"handlers", "none"}};
  // The two http frames share the probe's result and differ only in whether the parent's global
  // can be read.
  json sameOrigin = none, crossOrigin = none;
  sameOrigin["parent"] = "function";  // its own parent's global, not a way of its own
  sameOrigin["posted"] = false;
  crossOrigin["parent"] = "blocked";
  crossOrigin["posted"] = false;
  // Both frames report http:, so sort them apart by what they saw of the parent.
  json frames = r[0][0];
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], (json{"data:", none}));
  std::vector<json> http = {frames[1][1], frames[2][1]};
  // "blocked" sorts before "function", so the foreign frame always comes first.
  std::sort(http.begin(), http.end(),
            [](const json& x, const json& y) { return x["parent"] < y["parent"]; });
  EXPECT_EQ(http[0], crossOrigin);
  EXPECT_EQ(http[1], sameOrigin);
  EXPECT_EQ(frames[3], (json{"srcdoc", {{"webkit", "undefined"}, {"globals", {"undefined"}}}}));
  EXPECT_EQ(r[0][1], true) << "a popup opened";
  // Not even the check was consulted: the frames' attempts ended before the host had a caller to
  // judge.
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(answered_, 0);
}

// The document a call comes from, as the check is told, and a refused call
// that never settles.
struct callerCase {
  std::string label;
  // Loads the calling document into the view.
  std::function<void(Callers&)> load;
  // A function rather than a value, because the table is built before the servers start and an
  // origin needs their port.
  std::function<caller(const Callers&)> want;
};

// Makes the guarded call first, then reports twice. The second report waits for the first one's
// reply and a timer turn, so an answer to the guarded call would have had time to change settled
// from "pending".
const std::string kCaller = R"(
  let settled = 'pending';
  tolmGuarded().then(v => { settled = 'resolved ' + v; }, e => { settled = 'rejected ' + e; });
  tolmReport('asked').then(() => setTimeout(() => tolmReport(settled)));
)";

class CallerOf : public Callers, public ::testing::WithParamInterface<callerCase> {};

// allow_ is left empty, so the one call is refused. The page must see neither a value nor an
// error.
TEST_P(CallerOf, NamesTheDocumentAndARefusalNeverSettles) {
  const callerCase& c = GetParam();
  c.load(*this);
  const auto& r = waitReports(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1][0], "pending");
  // Exactly one entry: tolmReport has a check of its own and leaves no trace here.
  ASSERT_EQ(asked_.size(), 1u);
  const caller want = c.want(*this);
  EXPECT_EQ(asked_[0].origin, want.origin);
  EXPECT_EQ(asked_[0].page, want.page);
  EXPECT_EQ(answered_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, CallerOf,
    ::testing::Values(
        callerCase{"OwnPage",
                   [](Callers& t) { t.view_->setHtml(Callers::page(kCaller), "status"); },
                   [](const Callers&) { return caller{"null", "status"}; }},
        callerCase{"PageOfNoName",
                   [](Callers& t) { t.view_->setHtml(Callers::page(kCaller)); },
                   [](const Callers&) { return caller{"null", ""}; }},
        callerCase{"WebPage",
                   [](Callers& t) {
                     t.serve(t.a_, "/", Callers::page(kCaller));
                     t.view_->navigate(t.a_.url("/"));
                   },
                   [](const Callers& t) { return caller{t.origin(t.a_), ""}; }},
        callerCase{"WebPageWithALookalikeMark",
                   [](Callers& t) {
                     // A web page carrying a tolm-page mark made up by itself: the check must
                     // still be told an empty page name.
                     t.serve(t.a_, "/",
                             "<!doctype html><html><head><meta name=\"tolm-page\" "
                             "content=\"0000000000000000\"></head><body><script>" +
                                 kCaller + "</script></body></html>");
                     t.view_->navigate(t.a_.url("/"));
                   },
                   [](const Callers& t) { return caller{t.origin(t.a_), ""}; }},
        callerCase{"DataDocument",
                   [](Callers& t) { t.view_->navigate(dataUrl(Callers::page(kCaller))); },
                   [](const Callers&) { return caller{"null", ""}; }},
        callerCase{"WebPageTheOwnPageWentTo",
                   [](Callers& t) {
                     t.serve(t.a_, "/", Callers::page(kCaller));
                     // The host's page "split" leads the view away to a web address. Its name must
                     // not follow: the caller is then the web origin with an empty page.
                     t.view_->setHtml(
                         Callers::page("location.href = " + json(t.a_.url("/")).dump() + ";"),
                         "split");
                   },
                   [](const Callers& t) { return caller{t.origin(t.a_), ""}; }}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace tolm::shell
