// The program's privileges in documents that are not its own: a foreign
// page in the window, and frames inside the panel. Every
// binding is tried through its global and through the raw channel; none
// answers, and nothing changes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/base64.h"
#include "e2e/desktop_run.h"
#include "fixtures/https_server.h"
#include "platform/platform.h"

namespace tolm::testing {
namespace {

using namespace std::chrono_literals;

// Every binding but the window's own controls, and the calls an attacker
// would make with them.
constexpr const char* kCalls = R"([
  ["tolmDesktopKey"], ["tolmSSHHosts"], ["tolmReadKey", ""], ["tolmSetTheme", "light"],
  ["tolmOpenAddServer"], ["tolmOpenSplit"], ["tolmSplitState"], ["tolmServerSteps"],
  ["tolmSplitAsync", "0123456789abcdef", "lines", ""], ["tolmSplitTheme", "light"],
  ["tolmSplitBack", "/"], ["tolmSplitFolder", "x"], ["tolmSplitAutostart", true],
  ["tolmSetup"], ["tolmWizardSave", "{\"mode\":\"server\",\"url\":ORIGIN}"], ["tolmRetry"],
  ["tolmReady"]
])";

// What a frame finds: its own globals and raw channel, and its top's.
constexpr const char* kFrameProbe = R"(
  const names = CALLS.map(c => c[0]);
  const r = {
    webkit: typeof window.webkit,
    globals: names.filter(n => typeof window[n] !== 'undefined'),
    raw: names.concat(['tolmHost']).filter(n => {
      try { window.webkit.messageHandlers[n].postMessage('[]'); return true; } catch (e) { return false; }
    }),
  };
  try { r.top = typeof top.tolmDesktopKey; } catch (e) { r.top = 'blocked'; }
  parent.postMessage(JSON.stringify([KIND, r]), '*');
)";

// Runs every call in the top document, through its global where there is
// one and straight through the events the globals use; reports what
// answered once a window control, which any top document may use, has
// answered after them.
constexpr const char* kAttack = R"(
  const calls = CALLS;
  const raw = calls.map(c => c[0]).concat(['tolmHost']).filter(n => {
    try { window.webkit.messageHandlers[n].postMessage(JSON.stringify([])); return true; }
    catch (e) { return false; }
  });
  const settled = [], replies = [];
  let sentinel;
  const last = new Promise(r => { sentinel = r; });
  window.addEventListener('tolm-reply', e => {
    const r = JSON.parse(e.detail);
    if (r.id === 999999) sentinel(); else replies.push(r);
  });
  const call = (id, name, args) => window.dispatchEvent(new CustomEvent('tolm-call',
      { detail: JSON.stringify({ id, name, args: JSON.stringify(args) }) }));
  calls.forEach(([name, ...args], i) => {
    const a = args.map(v => typeof v === 'string' ? v.replace('ORIGIN', JSON.stringify(location.origin)) : v);
    if (typeof window[name] === 'function') {
      window[name](...a).then(() => settled.push(name), () => settled.push(name));
    }
    call(100000 + i, name, a);
  });
  call(999999, 'tolmWinMax', []);
  await last;
  await new Promise(r => setTimeout(r, 0));
  return { origin: location.origin, raw, webkit: typeof window.webkit, settled, replies };
)";

// Puts the call table and the quoted kind into a script. CALLS becomes a bare JSON array, which is
// also a valid JavaScript literal, and KIND becomes a string literal with its quotes. The ORIGIN
// inside the table is left for the page, which fills in its own origin at run time.
std::string fill(std::string text, const std::string& kind) {
  for (auto [mark, value] : {std::pair<std::string, std::string>{"CALLS", kCalls},
                             std::pair<std::string, std::string>{"KIND", json(kind).dump()}}) {
    // The search goes on behind the inserted value, so a value that contained its own mark could
    // not loop.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

// The script goes in unescaped, so a closing script tag inside it would end the block early.
std::string htmlPage(const std::string& script) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>" + script +
         "</script></body></html>";
}

// Brings the program up to a visible local panel, with a second server beside it for the foreign
// pages, and keeps desktop.json as it stood then. A test probes the bindings from some other
// document and ends with expectNothingChanged().
class CallersE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ready()) << x_.error();
    ASSERT_TRUE(web_.start());
    web_.inject("/frame", Reply{.status = 200,
                                .body = htmlPage(fill(kFrameProbe, "cross-origin")),
                                .contentType = "text/html; charset=utf-8"});
    web_.inject("/top", Reply{.status = 200,
                              .body = htmlPage("document.title = 'foreign';"),
                              .contentType = "text/html; charset=utf-8"});
    app_.writeConfig(standaloneConfig("dark"));
    ASSERT_TRUE(app_.start());
    ASSERT_TRUE(app_.waitFor(kPanelShown, 90s));
    // Read only once the panel is shown, so the comparison starts from the file as the running
    // program has it and not from the text writeConfig wrote.
    auto cfg = platform::readFile(app_.dataDir() / "desktop.json");
    ASSERT_TRUE(cfg);
    config_ = *cfg;
  }
  // The attack in the current document.
  json attack() {
    // The script has no KIND mark, so an empty kind will do. A failed eval is recorded but does
    // not stop here; the caller's comparisons then meet a null value.
    json got = app_.eval(fill(kAttack, ""));
    EXPECT_TRUE(got.value("ok", false)) << got.dump();
    return got["value"];
  }
  void expectNothingChanged() {
    auto cfg = platform::readFile(app_.dataDir() / "desktop.json");
    ASSERT_TRUE(cfg);
    // Compares the raw text, so even rewriting the same settings in another layout counts as a
    // change.
    EXPECT_EQ(*cfg, config_);
  }

  // The order of the members matters: app_ takes its path from home_, and destruction runs
  // backwards, so the program ends before its home and its display go away.
  Xvfb x_;
  TempDir home_{"tolm-e2e-"};
  DesktopRun app_{home_.path()};
  // Plain HTTP on a port of its own, which is enough to make its pages another origin than the
  // panel on the same host.
  HttpsServer web_{HttpsOptions{.tls = false}};
  std::string config_;
};

TEST_F(CallersE2E, FramesInsideThePanelHaveNoWayIn) {
  // Base64 spares the markup any URL escaping. Browsers give a data: document an opaque origin, so
  // its access to top must throw just as the cross-origin frame's does.
  const std::string dataFrame = "data:text/html;charset=utf-8;base64," +
                                base64Encode(htmlPage(fill(kFrameProbe, "data")));
  // The listener is in place before any frame is added, so no report is lost. Reports are keyed by
  // kind and the wait ends at three distinct kinds; a silent frame leaves it open until the eval
  // runs out of time. The closing script tag of the srcdoc frame is joined from two pieces so that
  // it does not appear whole in the script text.
  json got = app_.eval(
      "const srcs = {cross: " + json(web_.url("/frame")).dump() + ", data: " +
      json(dataFrame).dump() + "};" + R"(
      const seen = {};
      const all = new Promise(done => window.addEventListener('message', e => {
        const [kind, r] = JSON.parse(e.data);
        seen[kind] = r;
        if (Object.keys(seen).length === 3) done();
      }));
      for (const src of Object.values(srcs)) {
        const f = document.createElement('iframe');
        f.src = src;
        document.body.appendChild(f);
      }
      const same = document.createElement('iframe');
      same.srcdoc = '<script>' + )" +
      json(fill(kFrameProbe, "same-origin")).dump() + R"( + '<' + '/script>';
      document.body.appendChild(same);
      await all;
      return seen;
  )");
  ASSERT_TRUE(got.value("ok", false)) << got.dump();
  const json& seen = got["value"];
  for (const char* kind : {"cross-origin", "data", "same-origin"}) {
    SCOPED_TRACE(kind);
    // Has to be fatal: indexing a const json object with a missing key is undefined.
    ASSERT_TRUE(seen.contains(kind)) << seen.dump();
    EXPECT_EQ(seen[kind]["webkit"], "undefined");
    EXPECT_EQ(seen[kind]["globals"], json::array());
    EXPECT_EQ(seen[kind]["raw"], json::array());
  }
  // The same-origin frame is left out here, because a srcdoc document shares the panel's origin
  // and may read its top.
  EXPECT_EQ(seen["cross-origin"]["top"], "blocked");
  EXPECT_EQ(seen["data"]["top"], "blocked");
  expectNothingChanged();
}

TEST_F(CallersE2E, AForeignTopDocumentGetsNoAnswer) {
  const std::string foreign = "http://127.0.0.1:" + std::to_string(web_.port());
  // Setting location.href only begins the navigation, and the true comes back from the old
  // document. The wait below is what makes sure the foreign page is there.
  ASSERT_TRUE(app_.eval("location.href = " + json(web_.url("/top")).dump() + "; return true;")
                  .value("ok", false));
  // The origin shows that the foreign document has replaced the panel, and the title that its
  // script has run.
  ASSERT_TRUE(app_.waitFor("location.origin === " + json(foreign).dump() +
                           " && document.title === 'foreign'"));
  json got = attack();
  EXPECT_EQ(got["origin"], foreign);
  EXPECT_EQ(got["webkit"], "undefined");
  EXPECT_EQ(got["raw"], json::array());
  // Rejected promises are listed in settled too, so empty means no call came back in either way.
  // The script returns only after tolmWinMax has been answered, which shows that the event channel
  // was alive while replies stayed empty.
  EXPECT_EQ(got["settled"], json::array());
  EXPECT_EQ(got["replies"], json::array());
  // A granted tolmSetup or tolmOpenSplit would have replaced the document.
  json still = app_.eval("return location.origin;");
  EXPECT_EQ(still["value"], foreign);
  expectNothingChanged();

}

}  // namespace
}  // namespace tolm::testing
