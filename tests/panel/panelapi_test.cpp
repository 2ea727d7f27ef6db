// panelAPI against the real stand-in panel, and against a plain HTTP fixture
// for answers the stand-in never gives (302, admin false).
#include "panel/panelapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "fixtures/https_server.h"
#include "panel_testenv.h"
#include "platform/platform.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;
using tolm::panel::loopbackBase;
using tolm::panel::panelAPI;

// Checks which addresses count as a local panel, then drives panelAPI through login, listing,
// import and its session file. PanelAPITest starts a real panel process, while PanelAPIFixtureTest
// answers from an HTTP server with injected replies and counts the requests it gets. The clients
// of a test share the address, key, clock and session file of its fixture, so a test steers them
// by changing those members between calls. The stored session outlives a client, which is how a
// later run is imitated.
TEST(LoopbackBase, OnlyLiteralLoopbackHTTPAddresses) {
  struct Case {
    std::string address;
    std::string base;  // empty: not a loopback base
  } cases[] = {
      {"http://127.0.0.1:18188/", "http://127.0.0.1:18188"},
      {"http://127.0.0.1:18188", "http://127.0.0.1:18188"},
      {"http://127.0.0.1:18188/admin#servers", "http://127.0.0.1:18188"},
      {"http://127.5.6.7:80/", "http://127.5.6.7:80"},
      {"http://[::1]:8090/", "http://[::1]:8090"},
      {"http://localhost:18188/", ""},
      {"https://127.0.0.1:18188/", ""},
      {"HTTP://127.0.0.1:18188/", ""},
      {"http://192.0.2.10:8090/", ""},
      {"http://[::ffff:127.0.0.1]:8090/", ""},
      {"127.0.0.1:18188", ""},
      {"", ""},
      {"http://127.0.0.1:18188/%zz", ""},
  };
  for (const Case& c : cases) {
    auto [base, ok] = loopbackBase(c.address);
    // An empty expected base stands for refusal, so one field gives both the flag and the text to
    // compare.
    EXPECT_EQ(ok, !c.base.empty()) << c.address;
    if (ok) {
      EXPECT_EQ(base, c.base) << c.address;
    }
  }
}

class PanelAPITest : public ::testing::Test {
 protected:
  // Tests that never started a panel have nothing to check. The pid is taken before the stop so
  // that it can be looked up afterwards; a child that has exited but was not reaped still answers
  // kill(pid, 0) and fails the check.
  void TearDown() override {
    if (!panel_.started()) return;
    int pid = panel_.pid();
    panel_.stop();
    EXPECT_TRUE(processGone(pid)) << "tolmvps " << pid << " is still there";
  }

  // Sets the port, key and address that client() hands out, so clients reach this panel only after
  // it has run. HOME points into the test's own folder, which keeps the panel away from the real
  // ~/.ssh.
  void startPanel() {
    port_ = freePort();
    ASSERT_NE(port_, 0);
    key_ = randomKey();
    fs::path dir = env_.root() / "panel";
    fs::create_directories(dir);
    panel_ = startStandin(dir, port_, key_, {}, {"HOME=" + (env_.root() / "home").string()});
    ASSERT_TRUE(waitForPort(port_, 10s, &panel_)) << panel_.log();
    url_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
  }

  // The lambdas read url_, key_ and now_ when they are called, so a change made after this reaches
  // a client already built. They hold `this`, so a client must not outlive the fixture. Each call
  // builds a new client that shares only the session file with the earlier ones.
  std::unique_ptr<panelAPI> client() {
    return std::make_unique<panelAPI>(
        [this] { return url_; }, [this] { return key_; }, sessionFile(),
        [this] { return panelAPI::clock::time_point(std::chrono::minutes(now_)); });
  }
  fs::path sessionFile() const { return env_.dataDir() / "panel-session"; }
  // Uses the layout the tests read back: the base without a trailing slash, a newline, then the
  // cookie, all protected as one blob.
  void storeSession(const std::string& base, const std::string& cookie) {
    fs::create_directories(env_.dataDir());
    auto blob = tolm::platform::protectSecret(base + "\n" + cookie);
    ASSERT_TRUE(blob.ok());
    ASSERT_TRUE(writeFile(sessionFile(), *blob));
  }

  panelEnv env_;
  Child panel_;
  std::uint16_t port_ = 0;
  std::string key_;
  std::string url_;
  std::atomic<int> now_{100000};  // minutes
};

TEST_F(PanelAPITest, LogsInListsAndImports) {
  ASSERT_TRUE(writeFile(env_.root() / "home" / ".ssh" / "config",
                        "Host tokyo\n  HostName 127.0.0.1\n  Port 1\n"));
  startPanel();
  auto api = client();
  auto list = api->servers(stopSignal());
  ASSERT_TRUE(list.ok()) << list.err().message;
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(api->siteName(stopSignal()), "Tolmbay");

  auto st = api->importSSH(stopSignal(), "tokyo", "东京", true);
  ASSERT_TRUE(st.ok()) << st.err().message;
  // The list was empty before the import, so the single entry now can only come from it.
  list = api->servers(stopSignal());
  ASSERT_TRUE(list.ok()) << list.err().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "东京");
  EXPECT_EQ((*list)[0].SSHAlias, "tokyo");

  // The session is kept protected on disk, owner only, with this panel's base.
  struct stat sb {};
  ASSERT_EQ(::stat(sessionFile().c_str(), &sb), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  auto plain = tolm::platform::unprotectSecret(readFile(sessionFile()));
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->starts_with("http://127.0.0.1:" + std::to_string(port_) + "\ntolm_session="))
      << *plain;

  // A later run without a key still gets in with the stored cookie.
  key_.clear();
  auto later = client();
  auto again = later->servers(stopSignal());
  ASSERT_TRUE(again.ok()) << again.err().message;
  EXPECT_EQ(again->size(), 1u);
}

TEST_F(PanelAPITest, AddressesThatAreNotALocalPanel) {
  startPanel();
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"", "面板还没有连上"},
      {"http://192.0.2.10:8090/", "面板不在本机"},
      {"http://localhost:" + std::to_string(port_) + "/", "面板不在本机"},
      {"https://127.0.0.1:" + std::to_string(port_) + "/", "面板不在本机"},
  };
  // The panel is running, and the localhost and https cases name its own port, so a refusal comes
  // from the form of the address and not from a dead port.
  for (const Case& c : cases) {
    url_ = c.url;
    auto api = client();
    auto list = api->servers(stopSignal());
    ASSERT_FALSE(list.ok()) << c.url;
    EXPECT_EQ(list.err().message, c.error) << c.url;
    auto st = api->importSSH(stopSignal(), "a", "b", false);
    ASSERT_FALSE(st.ok()) << c.url;
    EXPECT_EQ(st.err().message, c.error) << c.url;
    EXPECT_EQ(api->siteName(stopSignal()), "") << c.url;
  }
  // No session file means that none of these addresses led to a stored login.
  EXPECT_FALSE(fs::exists(sessionFile()));
}

TEST_F(PanelAPITest, WithoutAKeyTheLoginIsRequired) {
  startPanel();
  key_.clear();
  auto list = client()->servers(stopSignal());
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(tolm::panel::isLoginRequired(list.err()));
  EXPECT_EQ(list.err().message, "需要登录");
  // The text alone is not the sentinel.
  EXPECT_FALSE(tolm::panel::isLoginRequired(tolm::error("需要登录")));
}

TEST_F(PanelAPITest, AStoredSessionForAnotherPortIsDropped) {
  startPanel();
  // A cookie this panel accepts, stored for another port: it must not be sent.
  auto first = client();
  ASSERT_TRUE(first->servers(stopSignal()).ok());
  auto plain = tolm::platform::unprotectSecret(readFile(sessionFile()));
  ASSERT_TRUE(plain.ok());
  std::string cookie = plain->substr(plain->find('\n') + 1);
  // Any port but the panel's own will do: 18188 becomes 18189, and 65535, which has no next port,
  // becomes 1.
  storeSession("http://127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1), cookie);

  key_.clear();  // so only a kept cookie could get in
  auto list = client()->servers(stopSignal());
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(tolm::panel::isLoginRequired(list.err()));

  // Reads back the key cleared above. 32 random bytes are 64 hex digits, so the cut leaves off the
  // newline that startStandin wrote after them.
  key_ = readFile(env_.root() / "panel" / "desktop-key").substr(0, 64);
  auto api = client();
  auto fresh = api->servers(stopSignal());
  ASSERT_TRUE(fresh.ok()) << fresh.err().message;
  plain = tolm::platform::unprotectSecret(readFile(sessionFile()));
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->starts_with("http://127.0.0.1:" + std::to_string(port_) + "\n"));
  // The old cookie is still one the panel accepts, so only a different value shows that it was
  // dropped and not stored again under the right base.
  EXPECT_NE(plain->substr(plain->find('\n') + 1), cookie) << "a fresh login was made";
}

class PanelAPIFixtureTest : public PanelAPITest {
 protected:
  // With a session already stored for this base, a client can ask for the server list without
  // logging in first. The tests below rely on that when they count logins.
  void SetUp() override {
    ASSERT_TRUE(web_.start());
    key_ = randomKey();
    base_ = "http://127.0.0.1:" + std::to_string(web_.port());
    url_ = base_ + "/";
    storeSession(base_, "tolm_session=old");
  }
  HttpsServer web_{HttpsOptions{.tls = false}};
  std::string base_;
};

TEST_F(PanelAPIFixtureTest, AdminFalseIsNotLoggedInAndLoginsAreSpaced) {
  web_.inject("/api/servers",
              {.status = 200, .body = R"({"servers":[{"name":"a"}],"admin":false})"});
  web_.inject("/api/auth/desktop", {.status = 200, .body = "{}"});  // sets no cookie: refused
  auto api = client();
  // The same client makes all the calls, and the clock stands still during the three rounds: each
  // round fails, yet only the first sends a login.
  for (int round = 0; round < 3; ++round) {
    auto list = api->servers(stopSignal());
    ASSERT_FALSE(list.ok());
    EXPECT_TRUE(tolm::panel::isLoginRequired(list.err())) << list.err().message;
  }
  EXPECT_EQ(web_.requests("/api/auth/desktop"), 1);
  // The first login was at minute 100000. At 100009 the client still holds back, and at 100010 it
  // tries again, so exactly ten minutes are enough.
  now_ += 9;
  EXPECT_FALSE(api->servers(stopSignal()).ok());
  EXPECT_EQ(web_.requests("/api/auth/desktop"), 1);
  now_ += 1;
  EXPECT_FALSE(api->servers(stopSignal()).ok());
  EXPECT_EQ(web_.requests("/api/auth/desktop"), 2) << "a new login after 10 minutes";
}

TEST_F(PanelAPIFixtureTest, OtherAnswersOfTheServerList) {
  struct Case {
    std::string name;
    unsigned status;
    std::string body;
    std::string error;  // empty: a decoding error of any words
  } cases[] = {
      {"redirect", 302, "", "面板返回 302"},
      {"server error", 500, "", "面板返回 500"},
      {"not json", 200, "<html>", ""},
      {"servers not a list", 200, R"({"servers":{},"admin":true})", ""},
      {"name not text", 200, R"({"servers":[{"name":5}],"admin":true})", ""},
  };
  // A new client for each case starts from the stored session, so no case depends on the one
  // before.
  for (const Case& c : cases) {
    web_.inject("/api/servers", {.status = c.status, .body = c.body});
    auto list = client()->servers(stopSignal());
    ASSERT_FALSE(list.ok()) << c.name;
    // A redirect or a broken body must not pass for a missing login; the count of 0 after the loop
    // shows that none of them set off a login attempt either.
    EXPECT_FALSE(tolm::panel::isLoginRequired(list.err())) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(list.err().message, c.error) << c.name;
    }
  }
  EXPECT_EQ(web_.requests("/api/auth/desktop"), 0);

  // The "extra" member has no place in panelServer and must not make the decoding fail.
  web_.inject(
      "/api/servers",
      {.status = 200,
       .body =
           R"({"servers":[{"name":"东京","region":"jp","ssh_alias":"tokyo","online":true,"ip":"192.0.2.7",)"
           R"("host":{"ipv4":"192.0.2.7","ipv6":"","country":"JP","city":"Tokyo"},"extra":1}],"admin":true})"});
  auto list = client()->servers(stopSignal());
  ASSERT_TRUE(list.ok()) << list.err().message;
  tolm::panel::panelServer want;
  want.Name = "东京";
  want.Region = "jp";
  want.SSHAlias = "tokyo";
  want.Online = true;
  want.IP = "192.0.2.7";
  // The order is ipv4, ipv6, country, city, as in the JSON above; the empty ipv6 must stay empty.
  want.Host = {"192.0.2.7", "", "JP", "Tokyo"};
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], want);
}

TEST_F(PanelAPIFixtureTest, ImportReportsThePanelsAnswer) {
  web_.inject("/api/servers", {.status = 200, .body = R"({"servers":[],"admin":true})"});
  for (unsigned status : {200u, 404u, 500u}) {
    web_.inject("/api/admin/ssh/monitor", {.status = status, .body = "{}"});
    auto st = client()->importSSH(stopSignal(), "tokyo", "东京", true);
    if (status == 200) {
      EXPECT_TRUE(st.ok()) << st.err().message;
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.err().message, "面板返回 " + std::to_string(status));
    }
  }
  // One request for each status: a failed import is reported and not sent again.
  EXPECT_EQ(web_.requests("/api/admin/ssh/monitor"), 3);
}

}  // namespace
}  // namespace tolm::testing
