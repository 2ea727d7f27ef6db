// Starting Chrome: the exact command lines, the separate browser's folder,
// the checks before a profile or a browser opens, and which folders the file
// manager may be asked to open.
#include "split/browser/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "platform/platform.h"
#include "split/browser/open.h"

namespace tolm::split {
namespace {

namespace fs = std::filesystem;
using tolm::testing::ScopedEnv;
using tolm::testing::TempDir;
using Args = std::vector<std::string>;

// Returns the permission bits with the set-ID and sticky bits. A failed stat gives 0, so a missing
// path can't match the 0700 or 0600 a test expects.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Chrome refuses to start as root with its sandbox on, so expected command lines built with this
// hold for root and for a plain user.
Args rootArgs() {
  return platform::runningAsRoot() ? Args{"--no-sandbox"} : Args{};
}

Args joined(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The whole list is compared, so a switch that is missing, added or moved fails the test. The
// port, such as 18401, ends the proxy address. The resolver rule makes the browser's own name
// lookups fail, which keeps host names from going out beside the proxy, and leaves out the
// loopback address so the proxy stays reachable. No root switch is expected: chromeHostArgs
// supplies that one.
TEST(ChromeArgs, SeparateBrowser) {
  struct Case {
    fs::path folder;
    int port;
    Args want;
  };
  const std::vector<Case> cases = {
      {"/data/TolmVPS/browsers/0a1b2c3d",
       18401,
       {"--user-data-dir=/data/TolmVPS/browsers/0a1b2c3d", "--no-first-run",
        "--no-default-browser-check", "--proxy-server=socks5://127.0.0.1:18401",
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
        "--webrtc-ip-handling-policy=disable_non_proxied_udp", "--disable-quic"}},
      // A folder with blanks stays one argument.
      {"/home/a b/browsers/ffffffff",
       18499,
       {"--user-data-dir=/home/a b/browsers/ffffffff", "--no-first-run",
        "--no-default-browser-check", "--proxy-server=socks5://127.0.0.1:18499",
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
        "--webrtc-ip-handling-policy=disable_non_proxied_udp", "--disable-quic"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chromeBrowserArgs(c.folder, c.port), c.want) << c.folder;
  }
}

TEST(ChromeArgs, OwnProfile) {
  struct Case {
    std::string dir;
    Args want;
  };
  const std::vector<Case> cases = {
      {"Default", {"--user-data-dir=/u/chrome", "--profile-directory=Default"}},
      {"Profile 3", {"--user-data-dir=/u/chrome", "--profile-directory=Profile 3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(chromeProfileArgs("/u/chrome", c.dir), c.want) << c.dir;
}

// Unset and empty both mean no extra switches. A run of blanks counts as one separator, and blanks
// at the ends add nothing, so the last case gives two arguments and no empty one. The root switch
// comes first.
TEST(ChromeArgs, HostSwitches) {
  struct Case {
    std::optional<std::string> extra;
    Args want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {"", {}},
      {"--headless", {"--headless"}},
      {"  --headless   --disable-gpu ", {"--headless", "--disable-gpu"}},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TOLM_CHROME_EXTRA_ARGS", c.extra);
    EXPECT_EQ(chromeHostArgs(), joined(rootArgs(), c.want)) << c.extra.value_or("(unset)");
  }
}

// Points the home and data folders into a temporary folder. tmp_ has to stay first: members are
// built in order of declaration, and the other two use its path. Destruction runs the other way,
// so the folder outlives both settings.
class BrowserFolder : public ::testing::Test {
 protected:
  TempDir tmp_;
  ScopedEnv home_{"HOME", (tmp_ / "home").string()};
  ScopedEnv data_{"LOCALAPPDATA", (tmp_ / "local").string()};
};

TEST_F(BrowserFolder, LivesInTheDataFolder) {
  EXPECT_EQ(browsersRoot(), tmp_ / "local" / "TolmVPS" / "browsers");
  EXPECT_EQ(browserFolder("0a1b2c3d"), tmp_ / "local" / "TolmVPS" / "browsers" / "0a1b2c3d");
}

TEST_F(BrowserFolder, FirstStartGetsPrivateFoldersAndPreferences) {
  const fs::path folder = browserFolder("0a1b2c3d");
  ASSERT_TRUE(prepareBrowserFolder(folder));
  // The parent is checked too: with just the inner folders closed, other users could still list
  // the browser IDs.
  for (const fs::path& p : {browsersRoot(), folder, folder / "Default"}) {
    EXPECT_EQ(modeOf(p), 0700u) << p;
  }
  const fs::path prefs = folder / "Default" / "Preferences";
  EXPECT_EQ(modeOf(prefs), 0600u);
  EXPECT_EQ(tolm::testing::readFile(prefs), kFirstRunPrefs);
  // The comparison above would pass with a damaged constant, because both sides come from it. The
  // fixed length and the parse check the constant itself.
  EXPECT_EQ(kFirstRunPrefs.size(), 161u);
  EXPECT_TRUE(json::accept(kFirstRunPrefs));
}

// The first call writes the preferences, Chrome replaces them, and the next call must leave them
// alone. Writing the first-run text again would throw away the settings the browser has saved.
TEST_F(BrowserFolder, PreferencesThatChromeRewroteStay) {
  const fs::path folder = browserFolder("0a1b2c3d");
  ASSERT_TRUE(prepareBrowserFolder(folder));
  const fs::path prefs = folder / "Default" / "Preferences";
  ASSERT_TRUE(tolm::testing::writeFile(prefs, R"({"chrome":"wrote this"})"));
  ASSERT_TRUE(prepareBrowserFolder(folder));
  EXPECT_EQ(tolm::testing::readFile(prefs), R"({"chrome":"wrote this"})");
}

// A regular file stands where the parent folder should be. That makes creation fail for root as
// well, which a folder without write permission would not.
TEST_F(BrowserFolder, FolderThatCannotBeMadeIsAnError) {
  ASSERT_TRUE(tolm::testing::writeFile(tmp_ / "plain-file", "x"));
  EXPECT_FALSE(prepareBrowserFolder(tmp_ / "plain-file" / "0a1b2c3d"));
}

TEST(OpenFolder, OnlyFoldersInsideTheExtensionRoot) {
  TempDir tmp;
  const fs::path root = tmp / "TolmVPS" / "chrome-ext";
  fs::create_directories(root / "测试（Default）");
  // This sibling starts with the root's full name, so comparing the path strings by prefix would
  // let it in. It and the lower-case folder exist, so neither can be refused merely for being
  // missing.
  fs::create_directories(tmp / "TolmVPS" / "chrome-ext-other");
  fs::create_directories(tmp / "tolmvps" / "chrome-ext");
  ASSERT_TRUE(tolm::testing::writeFile(root / "notes.txt", "x"));
  struct Case {
    std::string name;
    fs::path path;
    std::optional<fs::path> opened;  // nullopt: refused
  };
  // The second path is what the callback should receive. Dots are resolved first, so stepping out
  // of a folder and back in is accepted and arrives in its short form, while
  // root/../chrome-ext-other is judged by where it ends. A trailing slash is kept: as paths, root
  // and root/ are unequal.
  const std::vector<Case> cases = {
      {"root", root, root},
      {"root with a trailing slash", root.string() + "/", root / ""},
      {"folder inside", root / "测试（Default）", root / "测试（Default）"},
      {"dotted way back in", root / "测试（Default）" / ".." / "测试（Default）",
       root / "测试（Default）"},
      {"missing inside", root / "Profile-9", std::nullopt},
      {"a file inside", root / "notes.txt", std::nullopt},
      {"outside", tmp.path(), std::nullopt},
      {"same prefix, other folder", tmp / "TolmVPS" / "chrome-ext-other", std::nullopt},
      {"climbing out", root / ".." / "chrome-ext-other", std::nullopt},
      // File names differ by case here: that is another folder.
      {"other letter case", tmp / "tolmvps" / "chrome-ext", std::nullopt},
      {"relative", "chrome-ext", std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> opened;
    auto st = openFolderUnder(root, c.path, [&](const fs::path& p) -> status {
      opened.push_back(p);
      return {};
    });
    if (c.opened) {
      EXPECT_TRUE(st) << c.name;
      EXPECT_EQ(opened, std::vector<fs::path>{*c.opened}) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.err().message, "文件夹不存在") << c.name;
      // The error alone is not enough: a refused path must not have reached the callback either.
      EXPECT_TRUE(opened.empty()) << c.name;
    }
  }
}

// The root is an accepted path, so the callback runs and its error must come back with the text
// unchanged.
TEST(OpenFolder, FileManagerFailureIsReturned) {
  TempDir tmp;
  auto st = openFolderUnder(tmp.path(), tmp.path(),
                            [](const fs::path&) -> status { return error("启动 xdg-open 失败"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.err().message, "启动 xdg-open 失败");
}

// A Chrome that findChrome accepts; the scripted starts never run it.
class WithChrome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tolm::testing::writeFile(chrome_, "#!/bin/sh\nexit 0\n", 0755));
  }
  // Order matters here: chrome_ is built from tmp_, and which_ from chrome_.
  TempDir tmp_;
  fs::path chrome_ = tmp_ / "chrome";
  ScopedEnv home_{"HOME", (tmp_ / "home").string()};
  ScopedEnv data_{"LOCALAPPDATA", (tmp_ / "local").string()};
  ScopedEnv userData_{"TOLM_CHROME_USER_DATA", (tmp_ / "user-data").string()};
  ScopedEnv which_{"TOLM_CHROME", chrome_.string()};
  // Cleared so that switches from the surrounding environment don't get into the command lines
  // compared below.
  ScopedEnv extra_{"TOLM_CHROME_EXTRA_ARGS", std::nullopt};
};

// Everything openProfile asks of the split manager, scripted.
struct ScriptedManager {
  std::map<std::string, std::string> bindings;  // Dir → exit ID
  std::map<std::string, chromeProfile> chrome;  // what Chrome lists
  std::string extState = "ok";
  std::optional<error> verifyErr;
  std::vector<std::string> ips = {"203.0.113.7"};

  // The checks in the order they ran. Starts go into their own list, so an expected call list ends
  // with the last check.
  std::vector<std::string> calls;
  std::vector<Args> starts;

  // The lambdas hold a pointer to this object, so it must stay in place and outlive the opener.
  // They read the fields when called, not when the opener is made.
  profileOpener opener() {
    profileOpener o;
    o.boundExit = [this](const std::string& dir) {
      calls.push_back("boundExit");
      auto it = bindings.find(dir);
      return it == bindings.end() ? std::string() : it->second;
    };
    o.findProfile = [this](const std::string& dir) -> result<chromeProfile> {
      calls.push_back("findProfile");
      auto it = chrome.find(dir);
      if (it == chrome.end()) return error("Chrome 里已经没有这个用户了");
      return it->second;
    };
    o.extState = [this](const chromeProfile&) {
      calls.push_back("extState");
      return extState;
    };
    o.verify = [this](stopSignal, const std::string& id) -> result<verifiedExit> {
      // Logging the ID proves that the exit found by boundExit is the one verified.
      calls.push_back("verify " + id);
      if (verifyErr) return *verifyErr;
      return verifiedExit{splitExit{.ID = id, .Port = 18401, .Enabled = true}, ips};
    };
    o.start = [this](const fs::path&, Args args) -> status {
      starts.push_back(std::move(args));
      return {};
    };
    return o;
  }
};

// The checks run as folder name, binding, Chrome's profile list, extension, exit, and the first
// failure ends the run, so the calls stop at the check that refused. With skip set, a missing
// binding doesn't refuse, the last two checks are left out, and the answer is an empty object
// because no exit reported its IPs.
TEST_F(WithChrome, OpenProfileChecksBeforeChromeStarts) {
  struct Case {
    std::string name;
    std::string dir;
    bool skip;
    std::string extState;
    std::optional<error> verifyErr;
    std::string wantErr;  // empty: Chrome starts
    std::optional<json> wantAnswer;
    std::vector<std::string> wantCalls;
  };
  const std::vector<Case> cases = {
      {"bound and ready",
       "Profile 1",
       false,
       "ok",
       std::nullopt,
       "",
       json{{"ips", {"203.0.113.7"}}},
       {"boundExit", "findProfile", "extState", "verify e0e0e0e0"}},
      {"guide opens a bound profile unchecked",
       "Profile 1",
       true,
       "missing",
       std::nullopt,
       "",
       json::object(),
       {"boundExit", "findProfile"}},
      {"guide opens an unbound profile unchecked",
       "Default",
       true,
       "missing",
       std::nullopt,
       "",
       json::object(),
       {"boundExit", "findProfile"}},
      {"unbound",
       "Default",
       false,
       "ok",
       std::nullopt,
       "请先给这个用户选择出口",
       std::nullopt,
       {"boundExit"}},
      {"folder name with a slash",
       "Profile 1/..",
       false,
       "ok",
       std::nullopt,
       "参数无效",
       std::nullopt,
       {}},
      {"gone from Chrome",
       "Profile 7",
       false,
       "ok",
       std::nullopt,
       "Chrome 里已经没有这个用户了",
       std::nullopt,
       {"boundExit", "findProfile"}},
      {"extension missing",
       "Profile 1",
       false,
       "missing",
       std::nullopt,
       "请先给 工作 装好扩展",
       std::nullopt,
       {"boundExit", "findProfile", "extState"}},
      {"nameless profile is named by its folder",
       "Profile 2",
       false,
       "off",
       std::nullopt,
       "Profile 2 的扩展被关掉了，请先在 chrome://extensions 里打开它",
       std::nullopt,
       {"boundExit", "findProfile", "extState"}},
      {"exit not verified",
       "Profile 1",
       false,
       "ok",
       error("出口「东京」没有就绪：IP 不符"),
       "出口「东京」没有就绪：IP 不符",
       std::nullopt,
       {"boundExit", "findProfile", "extState", "verify e0e0e0e0"}},
  };
  for (const auto& c : cases) {
    ScriptedManager m;
    // The tables leave gaps on purpose: Default is known to Chrome but has no binding, Profile 7
    // is bound but gone from Chrome, and Profile 2 has no name, so its message falls back to the
    // folder name.
    m.bindings = {{"Profile 1", "e0e0e0e0"}, {"Profile 2", "e0e0e0e0"}, {"Profile 7", "e0e0e0e0"}};
    m.chrome = {{"Default", {"Default", "个人", "", ""}},
                {"Profile 1", {"Profile 1", "工作", "", ""}},
                {"Profile 2", {"Profile 2", "", "", ""}}};
    m.extState = c.extState;
    m.verifyErr = c.verifyErr;
    auto got = openProfile(m.opener(), stopSignal(), c.dir, c.skip);
    EXPECT_EQ(m.calls, c.wantCalls) << c.name;
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.err().message;
      EXPECT_EQ(*got, *c.wantAnswer) << c.name;
      EXPECT_EQ(m.starts,
                (std::vector<Args>{joined({"--user-data-dir=" + (tmp_ / "user-data").string(),
                                           "--profile-directory=" + c.dir},
                                          rootArgs())}))
          << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.err().message, c.wantErr) << c.name;
      EXPECT_TRUE(m.starts.empty()) << c.name;
    }
  }
}

// Skipping the checks brings an unbound profile straight to the start, which is replaced here by
// one that fails.
TEST_F(WithChrome, OpenProfileReturnsTheStartFailure) {
  ScriptedManager m;
  m.chrome = {{"Default", {"Default", "个人", "", ""}}};
  auto o = m.opener();
  o.start = [](const fs::path&, Args) -> status { return error("启动 chrome 失败：权限不够"); };
  auto got = openProfile(o, stopSignal(), "Default", true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.err().message, "启动 chrome 失败：权限不够");
}

// The missing record and the bad ID are turned down before the exit is verified; the ID becomes a
// folder name, so "../../x" would lead out of the browsers folder. The other two fail in
// verification, whose message is passed on as it is.
TEST_F(WithChrome, OpenBrowserRefusesBeforeMakingAnything) {
  const splitBrowser rec{"0a1b2c3d", "独立环境", "e0e0e0e0"};
  struct Case {
    std::string name;
    std::optional<splitBrowser> browser;
    std::optional<error> verifyErr;
    std::string wantErr;
    bool wantVerified;
  };
  const std::vector<Case> cases = {
      {"no such browser", std::nullopt, std::nullopt, "这个独立环境已经不存在了", false},
      {"disabled exit", rec, error("出口「东京」已停用，请先启用"), "出口「东京」已停用，请先启用",
       true},
      {"wrong IP", rec, error("为安全起见没有打开：IP 198.51.100.1 不在允许的列表里"),
       "为安全起见没有打开：IP 198.51.100.1 不在允许的列表里", true},
      {"ID that climbs out of the folder", splitBrowser{"../../x", "坏", "e0e0e0e0"}, std::nullopt,
       "参数无效", false},
  };
  for (const auto& c : cases) {
    browserRuns runs(stopSignal{});
    bool verified = false;
    auto got = openBrowser(
        runs, c.browser,
        [&](stopSignal, const std::string&) -> result<verifiedExit> {
          // Set before the error return, so it records that verification was asked for, not that
          // it passed.
          verified = true;
          if (c.verifyErr) return *c.verifyErr;
          return verifiedExit{};
        },
        stopSignal());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.err().message, c.wantErr) << c.name;
    EXPECT_EQ(verified, c.wantVerified) << c.name;
    // Preparing a browser's folder also makes this root, so its absence shows that preparation had
    // not begun.
    EXPECT_FALSE(fs::exists(browsersRoot())) << c.name;
    EXPECT_TRUE(runs.ids().empty()) << c.name;
  }
}

TEST_F(WithChrome, OpenBrowserWithoutChromeDoesNotVerify) {
  // Changing the environment can't hide a Chrome installed at this path.
  if (fs::exists("/opt/google/chrome/chrome")) GTEST_SKIP() << "Chrome at its fixed place";
  // Overrides the fixture's setting for this test. The PATH folder below is not created, so a
  // search through it finds nothing.
  ScopedEnv which("TOLM_CHROME", std::nullopt);
  ScopedEnv path("PATH", (tmp_ / "empty-bin").string());
  browserRuns runs(stopSignal{});
  bool verified = false;
  auto got = openBrowser(
      runs, splitBrowser{"0a1b2c3d", "独立环境", "e0e0e0e0"},
      [&](stopSignal, const std::string&) -> result<verifiedExit> {
        verified = true;
        return verifiedExit{};
      },
      stopSignal());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.err().message, "没有找到 Google Chrome");
  EXPECT_FALSE(verified);
}

}  // namespace
}  // namespace tolm::split
