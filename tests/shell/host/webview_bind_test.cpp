// Bindings: what a page gets from a bound function, end to end through WebKit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/pagefn.h"
#include "webview_fixture.h"

namespace tolm::shell {
namespace {

// One call from a page: the function bound, what the page passes to it and how the promise must
// settle.
struct callCase {
  std::string label;
  pageFn fn;
  std::string args;  // the page's argument list, as script
  json want;         // ["resolved", value] or ["rejected", text]
};

// Joins the live view with a parameter, so each case gets a view of its own.
class BindingCall : public WebViewTest, public ::testing::WithParamInterface<callCase> {};

// Both outcomes go through tolmReport with a leading word, so a promise that settles the wrong way
// fails on the comparison instead of timing out.
TEST_P(BindingCall, SettlesThePromise) {
  const callCase& c = GetParam();
  // Bound before the page is loaded, since a binding reaches only documents loaded after it.
  view_->bind("tolmUnderTest", c.fn, anyTopDocument());
  view_->setHtml(page("tolmUnderTest(" + c.args +
                      ").then(v => tolmReport('resolved', v), e => tolmReport('rejected', e));"));
  const auto& r = waitReports(1);
  ASSERT_EQ(r.size(), 1u);
  // Objects cross into the page with their keys in an order of WebKit's own.
  EXPECT_EQ(nlohmann::json::parse(r[0].dump()), nlohmann::json::parse(c.want.dump()));
}

// The lambda has no failure path, so the kBadPageArgs rejections below come from typedPageFn,
// which checks the number and types of arguments.
const pageFn joinTwo =
    typedPageFn<std::string, std::int64_t>([](std::string s, std::int64_t n) -> result<json> {
      return json{{"s", s}, {"n", n}};
    });

// The bare lambdas get the page's arguments as one JSON array. ArgumentsAsSent returns that array,
// so four arguments resolve to a four-element array with nesting, null and boolean intact.
INSTANTIATE_TEST_SUITE_P(
    Answers, BindingCall,
    ::testing::Values(
        callCase{"Object", joinTwo, "'a', 7", json{"resolved", {{"s", "a"}, {"n", 7}}}},
        callCase{"ErrorText",
                 [](const json&) -> result<json> { return error("无法读取密钥：权限不足"); }, "",
                 json{"rejected", "无法读取密钥：权限不足"}},
        callCase{"TooFewArguments", joinTwo, "'a'", json{"rejected", kBadPageArgs}},
        callCase{"TooManyArguments", joinTwo, "'a', 1, 2", json{"rejected", kBadPageArgs}},
        callCase{"WrongType", joinTwo, "'a', 'seven'", json{"rejected", kBadPageArgs}},
        callCase{"NullAnswer", [](const json&) -> result<json> { return json(nullptr); }, "",
                 json{"resolved", nullptr}},
        callCase{"ArgumentsAsSent", [](const json& a) -> result<json> { return a; },
                 "'x', [1, 'y'], {k: null}, true",
                 json{"resolved", {"x", {1, "y"}, {{"k", nullptr}}, true}}}),
    [](const auto& info) { return info.param.label; });

// Texts that would break out of a reply pasted into a script.
class ReplyText : public WebViewTest, public ::testing::WithParamInterface<std::string> {};

// Sends the text back along both paths, first inside a resolved value and then as an error. Each
// text tries to set window.__ran if it is ever taken for code.
TEST_P(ReplyText, ArrivesAsDataAndNeverRuns) {
  const std::string text = GetParam();
  // Captured by copy, so the binding holds its own text for as long as it lives.
  view_->bind("tolmEcho", [text](const json&) -> result<json> {
    return json{{"t", text}, {"list", {text}}};
  }, anyTopDocument());
  view_->bind("tolmFailWith", [text](const json&) -> result<json> { return error(text); }, anyTopDocument());
  view_->setHtml(page(R"(
    window.__ran = false;
    tolmEcho().then(v => tolmFailWith().then(
        () => tolmReport('resolved'),
        e => tolmReport(v, e, window.__ran)));
  )"));
  const auto& r = waitReports(1);
  ASSERT_EQ(r.size(), 1u);
  // The report is [value, error, ran]: both texts must be unchanged, and the final false shows
  // that nothing ran.
  EXPECT_EQ(nlohmann::json::parse(r[0].dump()),
            nlohmann::json::parse(json{{{"t", text}, {"list", {text}}}, text, false}.dump()));
}

// Ways out of a quoted string, a script element, a template literal and a call's brackets,
// together with backslashes that must not be unescaped twice. U+2028 and U+2029 are valid in JSON
// but ended a line inside script strings before ES2019.
INSTANTIATE_TEST_SUITE_P(Hostile, ReplyText,
                         ::testing::Values("\"); window.__ran = true; (\"",
                                           "'); window.__ran = true; ('",
                                           "</script><script>window.__ran = true</script>",
                                           "a\u2028b\u2029c", "back\\slash\\\" \\u0041 \\n",
                                           "`${window.__ran = true}`",
                                           "null)}; window.__ran = true; //"));

// A reply must find its promise without going through window.tolmEcho or window.webkit, as a page
// may remove either.
TEST_F(WebViewTest, SavedReferenceWorksAfterTheGlobalsAreGone) {
  view_->bind("tolmEcho", [](const json& a) -> result<json> { return a; }, anyTopDocument());
  // Comes after bind, because the script needs tolmEcho to be there already. It runs ahead of the
  // page's own script, which then finds only the saved reference.
  view_->init(R"(
    window.__saved = window.tolmEcho;
    delete window.tolmEcho;
    try { delete window.webkit; } catch (e) {}
    try { window.webkit = undefined; } catch (e) {}
  )");
  view_->setHtml(page(R"(
    window.__saved('still here').then(v => tolmReport(typeof window.tolmEcho, v));
  )"));
  const auto& r = waitReports(1);
  ASSERT_EQ(r.size(), 1u);
  // "undefined" proves that the global really was gone when the reply came; the echo is the
  // argument array, hence the inner list.
  EXPECT_EQ(r[0], (json{"undefined", {"still here"}}));
}

// Reports add up over the documents, so the waits count 1, 2, 3 rather than starting again.
TEST_F(WebViewTest, BindingLaterReachesTheNextDocumentOnly) {
  view_->setHtml(page("tolmReport(typeof window.tolmLate);"));
  ASSERT_EQ(waitReports(1).size(), 1u);
  view_->bind("tolmLate", [](const json&) -> result<json> { return json("late"); }, anyTopDocument());
  // Asks the document that was open during the bind: it must not have gained the global.
  view_->eval("tolmReport(typeof window.tolmLate);");
  ASSERT_EQ(waitReports(2).size(), 2u);
  view_->setHtml(page("tolmLate().then(v => tolmReport(typeof window.tolmLate, v));"));
  const auto& r = waitReports(3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], json{"undefined"});
  EXPECT_EQ(r[1], json{"undefined"});
  EXPECT_EQ(r[2], (json{"function", "late"}));
}

// The bound function replaces the calling document before it returns, so its answer has nowhere to
// go.
TEST_F(WebViewTest, ReplyForADocumentThatIsGoneIsDropped) {
  int calls = 0;
  view_->bind("tolmLeave", [&](const json&) -> result<json> {
    ++calls;
    // The second report waits for the first one's reply, which gives a stray "late answer" a round
    // trip in which to show up.
    view_->setHtml(page("tolmReport('second document').then(() => tolmReport('settled'));"));
    return json("late answer");
  }, anyTopDocument());
  view_->setHtml(page("tolmLeave().then(v => tolmReport('first document got', v));"));
  const auto& r = waitReports(2);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(r.size(), 2u);
  // Had the old answer reached a page, "first document got" would stand among these.
  EXPECT_EQ(r[0], json{"second document"});
  EXPECT_EQ(r[1], json{"settled"});
}

}  // namespace
}  // namespace tolm::shell
