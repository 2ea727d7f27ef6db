// The split page's functions over a real split manager in a throw-away data
// folder, home and Chrome user data folder. The one exit is disabled, so no
// ssh is started; the binding flow's probe is scripted where a job needs one.
#include "split/page/install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/neterr.h"
#include "fixtures/ports.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "split/nettest.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolm::testing::ScopedEnv;
using tolm::testing::TempDir;

// Calls the page functions the way the page would. installSplit hands each function to a callback
// that stores it by name, call() looks it up and runs it, and the answers of background jobs come
// in later through a second callback, which collects them by job ID. The flag shown_ decides
// whether the functions act at all. Tests that expect no answer shut the manager down before they
// look, because an answer may come from another thread at any time.
const std::string kNotShown = "分流页面未打开";

// The answers handed to the page, by job ID.
class deliveries {
 public:
  void add(const std::string& id, const json& answer) {
    std::lock_guard lk(mu_);
    got_.emplace_back(id, answer);
    cv_.notify_all();
  }
  // The answers of `id` once there is at least one (empty after the bound).
  std::vector<json> waitFor(const std::string& id) {
    std::unique_lock lk(mu_);
    // The predicate runs with mu_ held, which of() relies on. The bound turns a job that never
    // answers into a failed test instead of a hang.
    cv_.wait_for(lk, 60s, [&] { return !of(id).empty(); });
    return of(id);
  }
  // Returns a copy, so a test can walk through it while jobs still add answers.
  std::vector<std::pair<std::string, json>> all() {
    std::lock_guard lk(mu_);
    return got_;
  }

 private:
  // Takes no lock itself: the caller must hold mu_. Locking here would deadlock waitFor(), as
  // std::mutex is not recursive.
  std::vector<json> of(const std::string& id) const {
    std::vector<json> out;
    for (const auto& [k, v] : got_) {
      if (k == id) out.push_back(v);
    }
    return out;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> got_;
};

// Members are destroyed in reverse order, so the environment entries go before the temporary
// folder, and sent_ goes before the manager. The answer callback uses sent_ through this, which is
// why TearDown has to finish all jobs first.
class installSplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables are set before splitConfigPath() and newSplitMgr() are called, so that both
    // work inside the temporary folder and not in the user's own.
    env_.emplace_back("LOCALAPPDATA", (tmp_.path() / "data").string());
    env_.emplace_back("HOME", (tmp_.path() / "home").string());
    env_.emplace_back("TOLM_CHROME_USER_DATA", (tmp_.path() / "chrome").string());
    fs::create_directories(tmp_.path() / "home");
    fs::create_directories(tmp_.path() / "chrome");
    ASSERT_TRUE(tolm::testing::writeFile(
        tmp_.path() / "chrome" / "Local State",
        R"({"profile":{"info_cache":{"Default":{"name":"个人"}},"profiles_order":["Default"]}})"));
    splitConfig c;
    c.Exits = {splitExit{.ID = "e1e1e1e1",
                         .Name = "东京",
                         .Host = "tokyo",
                         .Expect = {"203.0.113.7"},
                         .Port = tolm::testing::freePort(),
                         .Enabled = false}};
    c.Browsers = {{"b1b1b1b1", "浏览器一", "e1e1e1e1"}};
    // Saved before the manager is built, because the manager starts from this file: its snapshot
    // later shows this exit and this browser.
    ASSERT_TRUE(saveSplitConfig(splitConfigPath(), c));
    mgr_ = newSplitMgr(life_, io_.ioc().get_executor());
    // An atomic cannot be copied, so shown_ is shared with the functions, and a test that sets it
    // to false later changes how they answer.
    installSplit(
        *mgr_, shown_,
        [this](const std::string& name, pageFn fn) {
          // The order is kept apart from the map, which sorts by name and would hide a function
          // registered twice.
          order_.push_back(name);
          fns_[name] = std::move(fn);
        },
        [this](const std::string& id, const json& answer) { sent_.add(id, answer); });
  }

  void TearDown() override {
    // The stop comes first because shutdown() waits for running jobs; a probe that waits for the
    // stop would otherwise hold it up until its own time limit.
    life_.fire();
    // TearDown also runs when SetUp failed before the manager existed, and after a test that reset
    // mgr_. Other tests have already called shutdown(), so a second call has to be harmless.
    if (mgr_) mgr_->shutdown();
  }

  result<json> call(const std::string& name, json args) {
    auto it = fns_.find(name);
    // An unknown name becomes an error that the test can print; fns_[name] would insert an empty
    // function, and calling that throws.
    if (it == fns_.end()) return error("no page function " + name);
    return it->second(args);
  }
  // A text function's answer; "<rejected: ...>" when the call failed.
  std::string textOf(const std::string& name, json args) {
    // A failed call and a text answer may carry the same message, so the failed one is wrapped in
    // "<rejected: ...>" to keep a comparison from mixing them up.
    auto r = call(name, std::move(args));
    if (!r) return "<rejected: " + r.err().message + ">";
    return r->is_string() ? r->get<std::string>() : "<not text: " + r->dump() + ">";
  }
  // Starts a job and waits for its one answer.
  json job(const std::string& id, const std::string& op, const std::string& arg) {
    // An empty text means that the job was accepted; its outcome comes only through sent_.
    EXPECT_EQ(textOf("tolmSplitAsync", {id, op, arg}), "");
    auto got = sent_.waitFor(id);
    // Sees only what had arrived when waitFor() returned. A second answer that comes later is
    // caught by the shutdown test, which counts after all jobs have ended.
    EXPECT_EQ(got.size(), 1u) << id;
    // After a timeout the caller gets a null value, which fails its comparison, as front() on an
    // empty vector is undefined.
    return got.empty() ? json() : got.front();
  }
  std::string fileText() { return tolm::testing::readFile(splitConfigPath()); }

  TempDir tmp_;
  std::list<ScopedEnv> env_;
  stopSignal life_;
  testing::ioHarness io_;
  // Declared after life_ and io_, so it is released before the stop signal and the executor it was
  // built with.
  std::shared_ptr<splitMgr> mgr_;
  std::atomic<bool> shown_{true};
  std::vector<std::string> order_;
  std::map<std::string, pageFn> fns_;
  deliveries sent_;
};

TEST_F(installSplitTest, RegistersTheFifteenFunctionsInOrder) {
  EXPECT_EQ(order_, (std::vector<std::string>{
                        "tolmSplitState", "tolmSplitUse", "tolmSplitUnbind", "tolmSplitRename",
                        "tolmSplitOrder", "tolmSplitDeleteLanding", "tolmSplitDeleteExit",
                        "tolmSplitSetExit", "tolmSplitSaveBrowser", "tolmSplitDeleteBrowser",
                        "tolmSplitStopBrowser", "tolmSplitFolder", "tolmSplitAutostart",
                        "tolmServerSteps", "tolmSplitAsync"}));
}

// Valid arguments for every function; while the page is hidden none of them
// may act.
const std::vector<std::pair<std::string, json>> kEveryCall = {
    {"tolmSplitState", json::array()},
    {"tolmSplitUse", {"0123abcd", true}},
    {"tolmSplitUnbind", {"Default", true}},
    {"tolmSplitRename", {"exit", "e1e1e1e1", "大阪"}},
    {"tolmSplitOrder", {json::array({"Default"})}},
    {"tolmSplitDeleteLanding", {"a1a1a1a1"}},
    {"tolmSplitDeleteExit", {"e1e1e1e1"}},
    {"tolmSplitSetExit", {"e1e1e1e1", "on"}},
    {"tolmSplitSaveBrowser", {"", "e1e1e1e1"}},
    {"tolmSplitDeleteBrowser", {"b1b1b1b1"}},
    {"tolmSplitStopBrowser", {"b1b1b1b1"}},
    {"tolmSplitFolder", {"/"}},
    {"tolmSplitAutostart", {true}},
    {"tolmServerSteps", json::array()},
    {"tolmSplitAsync", {"0123abcd", "lines", ""}},
};

TEST_F(installSplitTest, HiddenPageAnswersNotShownAndNothingChanges) {
  int autostartCalls = 0;
  // Replaced so that the test can count calls; tolmSplitAutostart would leave no trace in the
  // config file.
  mgr_->setAutostartSetter([&](bool) -> status {
    ++autostartCalls;
    return {};
  });
  const std::string before = fileText();
  shown_ = false;
  for (const auto& [name, args] : kEveryCall) {
    // Bad arguments too: the guard comes first.
    for (const json& a : {args, json::array({1, 2, 3, 4})}) {
      auto r = call(name, a);
      // Functions that answer a value (tolmSplitUse's object included) fail.
      if (name == "tolmSplitState" || name == "tolmSplitUse" || name == "tolmServerSteps") {
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.err().message, kNotShown) << name;
      } else {
        ASSERT_TRUE(r) << name << ": " << r.err().message;
        EXPECT_EQ(*r, json(kNotShown)) << name;
      }
    }
  }
  EXPECT_EQ(fileText(), before);
  EXPECT_EQ(autostartCalls, 0);
  mgr_->shutdown();
  EXPECT_TRUE(sent_.all().empty());
}

TEST_F(installSplitTest, ArgumentsThatDoNotFitAreRejected) {
  // Covers a wrong count, a wrong type, a list that holds the number 3 among its strings, and
  // arguments that are an object instead of an array.
  const std::vector<std::pair<std::string, json>> cases = {
      {"tolmSplitState", {1}},
      {"tolmSplitUse", {"0123abcd"}},
      {"tolmSplitUse", {"0123abcd", "yes"}},
      {"tolmSplitUnbind", {"Default", 1}},
      {"tolmSplitRename", {"exit", "e1e1e1e1"}},
      {"tolmSplitOrder", {"Default"}},
      {"tolmSplitOrder", {json::array({"Default", 3})}},
      {"tolmSplitDeleteExit", json::object()},
      {"tolmSplitSetExit", {"e1e1e1e1", true}},
      {"tolmSplitAutostart", {"on"}},
      {"tolmServerSteps", {nullptr}},
      {"tolmSplitAsync", {"0123abcd", "lines"}},
      {"tolmSplitAsync", {"0123abcd", "lines", json::object()}},
  };
  const std::string before = fileText();
  for (const auto& [name, args] : cases) {
    auto r = call(name, args);
    ASSERT_FALSE(r) << name << " " << args.dump();
    EXPECT_EQ(r.err().message, kBadPageArgs) << name << " " << args.dump();
  }
  EXPECT_EQ(fileText(), before);
  mgr_->shutdown();
  EXPECT_TRUE(sent_.all().empty());
}

TEST_F(installSplitTest, JobIDsThatAreNotLowerHexStartNothing) {
  // Seven digits are one too few and 33 one too many, as 8 and 32 are accepted below. The others
  // have upper-case letters, letters beyond f, no characters at all, or a trailing space.
  for (const std::string id : {"abcdef0", "ABCDEF01", "abcdef0G", "abcdefgh",
                               "0123456789abcdef0123456789abcdef0", "", "0123abcd "}) {
    // A bad ID gives a normal text answer, not a failed call as a wrong count or type does;
    // textOf() would show the latter as "<rejected: ...>".
    EXPECT_EQ(textOf("tolmSplitAsync", {id, "lines", ""}), kBadPageArgs) << id;
  }
  // Shutdown waits for every job started, so any would have answered.
  mgr_->shutdown();
  EXPECT_TRUE(sent_.all().empty());
}

TEST_F(installSplitTest, UnknownOperationsAndArgumentsAnswerBadArguments) {
  // Operation names are case-sensitive. The plan arguments fail at three depths: text that does
  // not parse, JSON that is not an object, and a field of the wrong type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nope", ""},
      {"PLAN", "{}"},
      {"plan", "不是 JSON"},
      {"plan", "[]"},
      {"plan", R"({"profile": 5})"},
      {"add-proxies", "1.2.3.4:1080"},
      {"add-proxies", R"({"text": ["x"]})"},
      // No add-server manager was given.
      {"server-probe", "{}"},
  };
  // Picks the length and also the last digit, so no ID repeats and waitFor() cannot return an
  // earlier case's answer. Case 0 gets 00000000, and case 1 gets 31 digits followed by a 1, which
  // makes 32.
  int n = 0;
  for (const auto& [op, arg] : cases) {
    // Both ends of the ID's length range.
    const std::string id = (n % 2 == 0 ? "0000000" : "0123456789abcdef0123456789abcde") +
                           std::string(1, "0123456789abcdef"[n]);
    ++n;
    // job() has already seen the call accepted, so even an unknown operation starts a job and
    // reports its error in that job's answer.
    EXPECT_EQ(job(id, op, arg), (json{{"error", "参数无效"}})) << op << " " << arg;
  }
}

TEST_F(installSplitTest, JobsAnswerTheirObjectWithTheError) {
  EXPECT_EQ(job("1a1a1a1a", "lines", "ignored"), (json{{"error", ""}}));
  // Well formed but unknown, so the answer is that the browser no longer exists. The profile
  // "../Default" below is refused as an argument instead, since it would lead out of the folder.
  EXPECT_EQ(job("2b2b2b2b", "open-browser", "ffffffff"),
            (json{{"error", "这个独立环境已经不存在了"}}));
  EXPECT_EQ(job("3c3c3c3c", "open-profile", "../Default"), (json{{"error", "参数无效"}}));
  EXPECT_EQ(job("4d4d4d4d", "add-proxies", R"({"text": "", "host": ""})"),
            (json{{"results", json::array()}, {"error", "还没有内容，请粘贴住宅 IP 那一行"}}));
  // The keys of a plan's argument are matched without regard to case.
  EXPECT_EQ(job("5e5e5e5e", "plan", R"({"PROFILE": "", "Host": "-oProxyCommand=x"})"),
            (json{{"error", "请选择线路"}}));
}

TEST_F(installSplitTest, JobErrorsReachThePageAsFriendlyText) {
  // Stands in for the ssh probe. The raw text contains "deadline exceeded", which has to reach the
  // page as the timeout message; the same prefix with "no answer" gives a different text in the
  // next test.
  mgr_->setProber(
      [](const stopSignal&, const std::string&, std::shared_ptr<const landingHop>,
         bool) -> result<probeResult> { return error("检测出口失败：deadline exceeded"); });
  EXPECT_EQ(job("0123abcd", "plan", R"({"profile": "", "host": "tolm-far", "landing": ""})"),
            (json{{"error", "超时没有回应，请稍后再试"}}));
}

TEST_F(installSplitTest, TextFunctions) {
  struct textCase {
    std::string name;
    json args;
    std::string want;
  };
  bool autostartSaid = false;
  mgr_->setAutostartSetter([&](bool on) -> status {
    if (!on) return error("检测出口失败：no answer");
    autostartSaid = true;
    return {};
  });
  // The cases share one manager and run in order, so the snapshot below shows their combined
  // effect. Actions must match in exact lower case. Stopping an unknown browser succeeds, as there
  // is nothing to stop. The temporary folder does exist, yet it is answered as missing, so being
  // on disk is not enough for tolmSplitFolder.
  const std::vector<textCase> cases = {
      {"tolmSplitSetExit", {"e1e1e1e1", "ON"}, "参数无效"},
      {"tolmSplitSetExit", {"e1e1e1e1", ""}, "参数无效"},
      {"tolmSplitSetExit", {"e1e1e1e1", "Off"}, "参数无效"},
      {"tolmSplitSetExit", {"e1e1e1e1", "reconnect"}, ""},
      {"tolmSplitSetExit", {"e1e1e1e1", "off"}, ""},
      {"tolmSplitSetExit", {"ffffffff", "off"}, "这个出口已经不存在了"},
      {"tolmSplitUnbind", {"Default", false}, "需要先确认"},
      {"tolmSplitStopBrowser", {"ffffffff"}, ""},
      {"tolmSplitFolder", {tmp_.path().string()}, "文件夹不存在"},
      {"tolmSplitAutostart", {true}, ""},
      // A raw error goes through friendlyErr.
      {"tolmSplitAutostart", {false}, "没有查到出口 IP，请稍后再试"},
      {"tolmSplitSaveBrowser", {"", "e1e1e1e1"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textOf(c.name, c.args), c.want) << c.name << " " << c.args.dump();
  }
  // Shows that the empty answer for true came from the setter having run.
  EXPECT_TRUE(autostartSaid);

  auto snap = call("tolmSplitState", json::array());
  ASSERT_TRUE(snap) << snap.err().message;
  EXPECT_FALSE((*snap)["exits"][0]["enabled"].get<bool>());
  // The new browser got the generated name.
  ASSERT_EQ((*snap)["browsers"].size(), 2u);
  EXPECT_FALSE((*snap)["browsers"][1]["name"].get<std::string>().empty());
  EXPECT_EQ(call("tolmServerSteps", json::array()).value(), json::array());
}

TEST_F(installSplitTest, UseAnswersItsErrorInsideTheObject) {
  auto r = call("tolmSplitUse", {"0123abcd", true});
  // The call succeeds even though the use is refused; only a hidden page or bad arguments make the
  // call itself fail.
  ASSERT_TRUE(r) << r.err().message;
  EXPECT_EQ((*r)["id"], "");
  EXPECT_FALSE((*r)["error"].get<std::string>().empty());
}

TEST_F(installSplitTest, EveryJobIsAnsweredOnceAlsoWhileShuttingDown) {
  std::mutex mu;
  std::condition_variable cv;
  int probing = 0;
  // Each probe holds its job until the program's stop.
  mgr_->setProber([&](const stopSignal& stop, const std::string&, std::shared_ptr<const landingHop>,
                      bool) -> result<probeResult> {
    {
      std::lock_guard lk(mu);
      ++probing;
      cv.notify_all();
    }
    // The limit is longer than the 60 seconds the test waits for both probes, so a probe cannot
    // run out while the test still counts on it.
    stop.waitFor(120s);
    return stoppedError();
  });
  std::vector<std::string> ids;
  const std::vector<std::pair<std::string, std::string>> work = {
      {"plan", R"({"host": "tolm-a"})"},
      {"plan", R"({"host": "tolm-b"})"},
      {"nope", ""},
      {"lines", ""},
      {"plan", "oops"},
      {"recheck", "ffffffff"},
  };
  for (std::size_t i = 0; i < work.size(); ++i) {
    // Seven characters plus one digit give a valid eight-digit ID, from abc00000 to abc00006; an
    // eleventh entry would still be valid, with nine digits.
    ids.push_back("abc0000" + std::to_string(i));
    EXPECT_EQ(textOf("tolmSplitAsync", {ids.back(), work[i].first, work[i].second}), "");
  }
  {
    std::unique_lock lk(mu);
    // Waits until both probes are running, so that the stop meets jobs in mid-work and not jobs
    // that have yet to begin.
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return probing == 2; }));
  }
  life_.fire();
  // Started after the stop: answered all the same.
  ids.push_back("abcdef99");
  EXPECT_EQ(textOf("tolmSplitAsync", {ids.back(), "plan", R"({"host": "tolm-c"})"}), "");
  mgr_->shutdown();
  ids.push_back("abcdef98");
  // Started after shutdown() has returned, so that call did not wait for this job; the wait on the
  // weak pointer below covers it.
  EXPECT_EQ(textOf("tolmSplitAsync", {ids.back(), "lines", ""}), "");
  // A job holds the manager until it has answered.
  std::weak_ptr<splitMgr> gone = mgr_;
  // Drops the test's own reference. Once the weak pointer has expired no job is left, so the list
  // of answers is complete and can be counted.
  mgr_.reset();
  ASSERT_TRUE(tolm::testing::eventually([&] { return gone.expired(); }));

  std::map<std::string, int> count;
  for (const auto& [id, answer] : sent_.all()) {
    ++count[id];
    EXPECT_TRUE(answer.contains("error")) << id;
  }
  // A missing answer shows up as 0, because count[id] inserts the entry.
  for (const auto& id : ids) EXPECT_EQ(count[id], 1) << id;
  // Catches answers under an ID that was never started, which the loop above would not see.
  EXPECT_EQ(count.size(), ids.size());
}

}  // namespace
}  // namespace tolm::split
