// The stand-in panel program, driven as the desktop and a browser drive it:
// a real process, real HTTP through curl.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "fixtures/curl.h"
#include "fixtures/wait.h"
#include "panel_testenv.h"

namespace tolm::testing {
namespace {

using nlohmann::json;

// HMAC-SHA256 in lower-case hex, as the panel's API describes its proof.
std::string hmacHex(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // HMAC() sets n to the length of the digest, 32 bytes for SHA-256, so the result is 64 digits
  // long. The buffer has room for the largest digest OpenSSL knows.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &n);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // The high half of the byte goes first: 0x3a becomes "3a". The bytes are unsigned, so the
    // shift cannot yield a negative index into digits.
    out += digits[mac[i] >> 4];
    out += digits[mac[i] & 15];
  }
  return out;
}

// A reply that was never filled in keeps status 0, which no test expects, so a failed request also
// fails the caller's own status check.
struct reply {
  int status = 0;
  std::string headers;  // lower-cased
  std::string body;
};

// SetUp only picks a port and a key. Each test calls start() itself, so that it can first write an
// ssh config or choose extra flags, and can start the panel again on the same port, key and
// directory.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = freePort();
    ASSERT_NE(port_, 0);
    key_ = randomKey();
  }
  // Runs after a failed assertion too. The pid is read before stop(), while panel_ still holds the
  // process, so that the check afterwards looks for that very process.
  void TearDown() override {
    if (!panel_.started()) return;
    int pid = panel_.pid();
    panel_.stop();
    EXPECT_TRUE(processGone(pid)) << "tolmvps " << pid << " is still there";
  }

  // Reuses port_, key_ and the directory of env_ on each call, so a second start() after a stop
  // finds the data of the first. HOME points into that directory, which keeps the user's own
  // ~/.ssh out of the test. A failed ASSERT here leaves only this helper, not the test that called
  // it.
  void start(std::vector<std::string> extra = {}) {
    panel_ = startStandin(env_.root(), port_, key_, std::move(extra),
                          {"HOME=" + (env_.root() / "home").string()});
    ASSERT_TRUE(panel_.started()) << panel_.startError();
    ASSERT_TRUE(waitForPort(port_, 10s, &panel_)) << panel_.log();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Sends one request and splits curl's output into status, headers and body. Without a body
  // (nullopt) no Content-Type is sent either; an empty cookie sends no Cookie header. A transport
  // failure is recorded as a test failure and gives an empty reply instead of ending the test.
  reply call(const std::string& method, std::string_view path,
             const std::optional<std::string>& body = std::nullopt,
             const std::string& cookie = "") {
    // "-i" puts the headers in front of the body in the output. The empty "Expect:" stops curl
    // from asking for "100 Continue" before a larger body; that interim answer would come first
    // and be taken for the real headers at the split below.
    std::vector<std::string> args = {"-i", "-X", method, "-H", "Expect:"};
    if (body)
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", *body});
    if (!cookie.empty()) args.insert(args.end(), {"-H", "Cookie: " + cookie});
    args.push_back(url(path));
    RunResult r = curl(args);
    reply out;
    auto split = r.out.find("\r\n\r\n");
    if (!r.ok() || split == std::string::npos) {
      ADD_FAILURE() << "curl " << method << " " << path << ": " << r.status << " " << r.err;
      return out;
    }
    out.headers = r.out.substr(0, split);
    // Lower-cases values as well as names, so tests must search in lower case, and a cookie cut
    // from these headers is in lower case too.
    std::transform(out.headers.begin(), out.headers.end(), out.headers.begin(), ::tolower);
    out.body = r.out.substr(split + 4);
    // The three characters after the first space of the status line: "HTTP/1.1 200 OK" gives 200.
    out.status = std::stoi(r.out.substr(r.out.find(' ') + 1, 3));
    return out;
  }

  // Logs in with the desktop key and returns the session as "name=value", ready for the cookie
  // argument of call(). Returns an empty string when the answer sets no cookie; a status other
  // than 200 is also recorded as a failure.
  std::string loginCookie(const std::string& key) {
    reply r = call("POST", "/api/auth/desktop", json{{"key", key}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    auto at = r.headers.find("set-cookie: ");
    if (at == std::string::npos) return {};
    // 12 is the length of "set-cookie: ". If this is the last header no line end follows, because
    // call() cut the text there; the length then becomes huge and substr stops at the end of the
    // text. From "tolm_session=ab; httponly" the next line keeps "tolm_session=ab".
    std::string line = r.headers.substr(at + 12, r.headers.find("\r\n", at) - at - 12);
    return line.substr(0, line.find(';'));
  }

  panelEnv env_;
  std::uint16_t port_ = 0;
  std::string key_;
  // Declared last and so destroyed first, while env_ with the panel's directory still exists.
  Child panel_;
};

TEST_F(StandinTest, PublicInfoAnswersReadinessAndSiteName) {
  start();
  reply r = call("GET", "/api/public/info");
  EXPECT_EQ(r.status, 200);
  // The field has to appear within the first 4096 bytes, not just somewhere in the body.
  EXPECT_NE(r.body.substr(0, 4096).find("\"public_status\""), std::string::npos);
  EXPECT_EQ(json::parse(r.body).value("site_name", ""), "Tolmbay");
}

TEST_F(StandinTest, DesktopLoginAcceptsExactlyTheKey) {
  start();
  std::string upper = key_;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // A body with a string as key is judged as a login and gets 200 or 401; one without a string key
  // is malformed and gets 400. A random key may consist of digits alone; its upper-case form is
  // then the same key, and that case expects 200.
  struct Case {
    std::string name;
    std::string body;
    int status;
  } cases[] = {
      {"right key", json{{"key", key_}}.dump(), 200},
      {"other key", json{{"key", randomKey()}}.dump(), 401},
      {"upper case", json{{"key", upper}}.dump(), upper == key_ ? 200 : 401},
      {"prefix", json{{"key", key_.substr(0, 63)}}.dump(), 401},
      {"key and more", json{{"key", key_ + "0"}}.dump(), 401},
      {"empty key", json{{"key", ""}}.dump(), 401},
      {"number", R"({"key":5})", 400},
      {"no key", R"({"password":"x"})", 400},
      {"list", "[]", 400},
      {"broken json", "{\"key\":", 400},
  };
  for (const Case& c : cases) {
    reply r = call("POST", "/api/auth/desktop", c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    bool cookie = r.headers.find("set-cookie: tolm_session=") != std::string::npos;
    // The session cookie comes with status 200 and with no other.
    EXPECT_EQ(cookie, c.status == 200) << c.name;
    if (cookie) {
      EXPECT_NE(r.headers.find("httponly"), std::string::npos) << r.headers;
      EXPECT_NE(r.headers.find("samesite=lax"), std::string::npos) << r.headers;
    }
  }
}

TEST_F(StandinTest, ChangedKeyFileAppliesAtOnce) {
  start();
  EXPECT_FALSE(loginCookie(key_).empty());
  std::string next = randomKey();
  // The running panel must take up the new file without a restart: the very next login with the
  // old key is refused. The line end after the key does not count as part of it.
  ASSERT_TRUE(writeFile(env_.root() / "desktop-key", next + "\n"));
  EXPECT_EQ(call("POST", "/api/auth/desktop", json{{"key", key_}}.dump()).status, 401);
  EXPECT_FALSE(loginCookie(next).empty());
  // A key file that is not a key accepts nothing, not even its own text.
  ASSERT_TRUE(writeFile(env_.root() / "desktop-key", "short\n"));
  EXPECT_EQ(call("POST", "/api/auth/desktop", json{{"key", "short"}}.dump()).status, 401);
}

TEST_F(StandinTest, DesktopProofAnswersForTheKeyAndThePortOnly) {
  start();
  const std::string nonce = randomKey();
  const std::string proofPath = "/api/auth/desktop/proof";
  reply r = call("POST", proofPath, json{{"nonce", nonce}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  std::string proof = json::parse(r.body).value("proof", "");
  // The signed message is a fixed label, the port in decimal and the nonce, joined by line ends.
  // Since the port is part of it, a proof made for one port does not fit a panel on another.
  EXPECT_EQ(proof, hmacHex(key_, "tolm-desktop-proof\n" + std::to_string(port_) + "\n" + nonce));
  // The proof shows knowledge of the key, so the answer must not contain the key itself.
  EXPECT_EQ(r.body.find(key_), std::string::npos);
  EXPECT_EQ(r.headers.find("set-cookie"), std::string::npos) << "a proof is no login";
  // A second nonce must give a different proof, or an old answer could be replayed.
  std::string other = randomKey();
  EXPECT_NE(
      json::parse(call("POST", proofPath, json{{"nonce", other}}.dump()).body).value("proof", ""),
      proof);

  std::string upper = nonce;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // A nonce is 32 to 256 lower-case hex digits, tried at both bounds and one step outside each:
  // 31, 32, 256 and 257. 'g' is the first letter that is no hex digit. As with the key above, a
  // nonce of digits alone has no distinct upper-case form.
  struct Case {
    std::string name;
    std::string body;
    int status;
  } cases[] = {
      {"shortest nonce", json{{"nonce", std::string(32, 'a')}}.dump(), 200},
      {"longest nonce", json{{"nonce", std::string(256, 'b')}}.dump(), 200},
      {"too short", json{{"nonce", std::string(31, 'a')}}.dump(), 400},
      {"too long", json{{"nonce", std::string(257, 'a')}}.dump(), 400},
      {"upper case", json{{"nonce", upper}}.dump(), upper == nonce ? 200 : 400},
      {"not hex", json{{"nonce", std::string(64, 'g')}}.dump(), 400},
      {"empty", json{{"nonce", ""}}.dump(), 400},
      {"number", R"({"nonce":5})", 400},
      {"no nonce", json{{"key", key_}}.dump(), 400},
      {"broken json", "{\"nonce\":", 400},
  };
  for (const Case& c : cases) EXPECT_EQ(call("POST", proofPath, c.body).status, c.status) << c.name;
  EXPECT_EQ(call("GET", proofPath).status, 405);

  // A key file that holds no key proves nothing.
  ASSERT_TRUE(writeFile(env_.root() / "desktop-key", "short\n"));
  // The nonce is the one accepted at the start of the test, so the refusal can only come from the
  // key file.
  EXPECT_EQ(call("POST", proofPath, json{{"nonce", nonce}}.dump()).status, 503);
}

TEST_F(StandinTest, ServerListNeedsASession) {
  start();
  EXPECT_EQ(call("GET", "/api/servers").status, 401);
  // The right cookie name with an invented value is no session.
  EXPECT_EQ(call("GET", "/api/servers", std::nullopt, "tolm_session=" + randomKey()).status, 401);
  std::string cookie = loginCookie(key_);
  // A browser sends all its cookies in one header, so the panel has to find its own behind
  // another.
  reply r = call("GET", "/api/servers", std::nullopt, "other=1; " + cookie);
  ASSERT_EQ(r.status, 200);
  json j = json::parse(r.body);
  EXPECT_EQ(j["admin"], true);
  EXPECT_EQ(j["servers"], json::array());
}

// Watching itself is the monitor test's (against a real sshd); here only the
// desktop's view of the list: order, names and addresses from ~/.ssh/config.
TEST_F(StandinTest, ImportedServersAreListedWithTheirAddresses) {
  // Nothing listens on these two ports, so both servers must stay offline. Their order in the list
  // follows the two monitor requests below.
  std::uint16_t first = freePort(), second = freePort();
  ASSERT_TRUE(writeFile(env_.root() / "home" / ".ssh" / "config",
                        "Host up\n  HostName 127.0.0.1\n  Port " + std::to_string(first) +
                            "\nHost down\n  HostName 127.0.0.1\n  Port " +
                            std::to_string(second) + "\n"));
  start();
  std::string cookie = loginCookie(key_);
  EXPECT_EQ(call("POST", "/api/admin/ssh/monitor",
                 json{{"alias", "up"}, {"name", "东京"}, {"record", false}}.dump(), cookie)
                .status,
            200);
  EXPECT_EQ(call("POST", "/api/admin/ssh/monitor",
                 json{{"alias", "down"}, {"name", ""}, {"record", false}}.dump(), cookie)
                .status,
            200);

  json list;
  // The addresses may appear some time after the monitor requests, so the list is fetched until
  // both are there. The last list fetched stays in the outer variable, and the checks below show
  // what was missing if the wait ran out.
  eventually([&] {
    list = json::parse(call("GET", "/api/servers", std::nullopt, cookie).body)["servers"];
    return list.size() == 2 && list[0]["ip"] == "127.0.0.1" && list[1]["ip"] == "127.0.0.1";
  });
  ASSERT_EQ(list.size(), 2u) << list;
  EXPECT_EQ(list[0]["name"], "东京");
  EXPECT_EQ(list[0]["ssh_alias"], "up");
  EXPECT_EQ(list[0]["ip"], "127.0.0.1");
  EXPECT_EQ(list[0]["host"]["ipv4"], "127.0.0.1");
  EXPECT_EQ(list[1]["name"], "down");  // an empty name shows the alias
  // Nothing answers SSH on either port.
  EXPECT_EQ(list[0]["online"], false);
  EXPECT_EQ(list[1]["online"], false);
}

TEST_F(StandinTest, SSHHostsAreOfferedAndImported) {
  ASSERT_TRUE(writeFile(env_.root() / "home" / ".ssh" / "config",
                        "Host tokyo\n  HostName 198.51.100.7\n  Port 2222\n  User root\n"
                        "Host osaka\n  HostName osaka.example\n"
                        "Host *.internal\n  User ops\n"));
  start();
  std::string cookie = loginCookie(key_);
  // Monitored before the import, so that the import meets one host that is already in the list.
  ASSERT_EQ(call("POST", "/api/admin/ssh/monitor",
                 json{{"alias", "osaka"}, {"name", "大阪"}, {"record", false}}.dump(), cookie)
                .status,
            200);
  json hosts = json::parse(call("GET", "/api/admin/ssh/hosts", std::nullopt, cookie).body)["hosts"];
  ASSERT_EQ(hosts.size(), 2u) << hosts;  // a pattern is not a host
  EXPECT_EQ(hosts[0], (json{{"alias", "tokyo"}, {"host", "198.51.100.7"}, {"port", 2222},
                            {"user", "root"}, {"monitored", false}}));
  EXPECT_EQ(hosts[1]["alias"], "osaka");
  EXPECT_EQ(hosts[1]["monitored"], true);

  // One alias of each kind: tokyo is new, osaka is already monitored, nagoya is not in the config,
  // and "-oProxyCommand=x" would be read as an option on an ssh command line. The number 7 is no
  // alias at all and turns up in neither result list.
  reply r = call("POST", "/api/admin/ssh/import",
                 json{{"aliases", {"tokyo", "osaka", "nagoya", "-oProxyCommand=x", 7}},
                      {"record", false}}
                     .dump(),
                 cookie);
  ASSERT_EQ(r.status, 200) << r.body;
  json out = json::parse(r.body);
  EXPECT_EQ(out["added"], json({"tokyo"}));
  EXPECT_EQ(out["skipped"], json({"osaka", "nagoya", "-oProxyCommand=x"}));
  json list = json::parse(call("GET", "/api/servers", std::nullopt, cookie).body)["servers"];
  ASSERT_EQ(list.size(), 2u);
  // osaka was added first and stays first; the imported tokyo follows it.
  EXPECT_EQ(list[0]["name"], "大阪") << "an import keeps the name given before";
  EXPECT_EQ(list[1]["ssh_alias"], "tokyo");
  // A single string in place of a list is refused as malformed. The request after it is well
  // formed but carries no session.
  EXPECT_EQ(call("POST", "/api/admin/ssh/import", json{{"aliases", "tokyo"}}.dump(), cookie).status,
            400);
  EXPECT_EQ(call("POST", "/api/admin/ssh/import", json{{"aliases", {"tokyo"}}}.dump()).status, 401);
}

TEST_F(StandinTest, SettingsKeepOnlyValuesInRange) {
  start();
  std::string cookie = loginCookie(key_);
  // Reads cookie by reference, so it goes on working with the new session after the restart below.
  auto settings = [&] {
    return json::parse(call("GET", "/api/admin/settings", std::nullopt, cookie).body);
  };
  json before = settings();
  EXPECT_EQ(before["interval"], 10);
  EXPECT_EQ(before["retention_days"], 30);
  EXPECT_EQ(before["theme"], "dark");
  // Values just outside the range (retention 0 and 366, interval 3601), values of the wrong type
  // ("5", 2.5) and an unknown theme. The last one pairs a valid theme with a bad interval: a
  // request is applied whole or not at all, so the theme must stay as it was.
  for (const json& bad : {json{{"interval", 1}}, json{{"interval", 3601}}, json{{"interval", "5"}},
                          json{{"interval", 2.5}}, json{{"retention_days", 0}},
                          json{{"retention_days", 366}}, json{{"theme", "blue"}},
                          json{{"theme", "light"}, {"interval", 0}}}) {
    EXPECT_EQ(call("POST", "/api/admin/settings/save", bad.dump(), cookie).status, 400) << bad;
    EXPECT_EQ(settings(), before) << bad;
  }
  reply ok = call("POST", "/api/admin/settings/save",
                  json{{"interval", 30}, {"retention_days", 7}, {"theme", "light"}}.dump(), cookie);
  ASSERT_EQ(ok.status, 200) << ok.body;
  panel_.stop();
  start();  // kept in tolm.db
  cookie = loginCookie(key_);
  json after = settings();
  EXPECT_EQ(after["interval"], 30);
  EXPECT_EQ(after["retention_days"], 7);
  EXPECT_EQ(after["theme"], "light");
}

TEST_F(StandinTest, MonitorRequestsAreChecked) {
  start();
  std::string cookie = loginCookie(key_);
  // The first and the last case send the same body and differ only in the cookie, so the 401 is
  // due to the missing session alone.
  struct Case {
    std::string body;
    std::string cookie;
    int status;
  } cases[] = {
      {R"({"alias":"a","name":"b","record":true})", "", 401},
      {R"({"alias":"","name":"b","record":true})", cookie, 400},
      {R"({"name":"b","record":true})", cookie, 400},
      {R"({"alias":"a","name":"b","record":"yes"})", cookie, 400},
      {R"({"alias":"a")", cookie, 400},
      {R"({"alias":"a","name":"b","record":true})", cookie, 200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call("POST", "/api/admin/ssh/monitor", c.body, c.cookie).status, c.status) << c.body;
  EXPECT_EQ(call("GET", "/api/admin/ssh/monitor", std::nullopt, cookie).status, 405);
  EXPECT_EQ(call("GET", "/api/nothing").status, 404);
}

TEST_F(StandinTest, AdminPasswordIsStoredOnlyAsAHash) {
  // Long and random, so that finding it in the command line or a database file could not be
  // chance.
  std::string pass = randomKey().substr(0, 24);
  start({"-admin-pass", pass});
  EXPECT_EQ(call("POST", "/api/auth/login", json{{"password", "wrong"}}.dump()).status, 401);
  reply ok = call("POST", "/api/auth/login", json{{"password", pass}}.dump());
  ASSERT_EQ(ok.status, 200);
  auto at = ok.headers.find("set-cookie: ");
  ASSERT_NE(at, std::string::npos);
  std::string cookie = ok.headers.substr(at + 12, ok.headers.find(';', at) - at - 12);
  EXPECT_EQ(call("GET", "/api/servers", std::nullopt, cookie).status, 200);
  // Another local user reads the command line of any process.
  std::string cmdline = readFile("/proc/" + std::to_string(panel_.pid()) + "/cmdline");
  // The flag must still be there: this shows that the command line was really read and that only
  // the password was removed from it.
  EXPECT_NE(cmdline.find("-admin-pass"), std::string::npos);
  EXPECT_EQ(cmdline.find(pass), std::string::npos);
  // A logout ends the session itself, not only the browser's cookie.
  EXPECT_EQ(call("POST", "/api/auth/logout", std::nullopt, cookie).status, 200);
  EXPECT_EQ(call("GET", "/api/servers", std::nullopt, cookie).status, 401);
  // Checked while the panel runs, because SQLite normally removes the -wal and -shm files when the
  // last connection closes. A missing file fails as well: its permissions are perms::unknown,
  // which has all these bits set.
  for (const char* file : {"tolm.db", "tolm.db-wal", "tolm.db-shm"}) {
    auto perms = std::filesystem::status(env_.root() / file).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none)
        << file;
  }
  // The files are searched after the stop, when the program can no longer write to them.
  panel_.stop();
  for (const char* file : {"tolm.db", "tolm.db-wal"}) {
    std::string db = readFile(env_.root() / file);
    EXPECT_EQ(db.find(pass), std::string::npos) << file;
  }
}

TEST_F(StandinTest, RepeatedWrongPasswordsSlowDown) {
  std::string pass = randomKey().substr(0, 24);
  start({"-admin-pass", pass});
  int refused = 0;
  reply r;
  // Five wrong passwords get 401 and the sixth gets 429, which ends the loop with that answer in
  // r. The limit of ten ends the test even if the panel never slows down.
  for (int i = 0; i < 10; ++i) {
    r = call("POST", "/api/auth/login", json{{"password", "wrong"}}.dump());
    if (r.status != 401) break;
    ++refused;
  }
  EXPECT_EQ(refused, 5);
  ASSERT_EQ(r.status, 429) << r.body;
  EXPECT_GE(json::parse(r.body)["retry_after"].get<int>(), 1);
  EXPECT_NE(r.headers.find("retry-after: "), std::string::npos);
  // Even the right password waits its turn.
  EXPECT_EQ(call("POST", "/api/auth/login", json{{"password", pass}}.dump()).status, 429);
  // The desktop's key login is not held back.
  EXPECT_FALSE(loginCookie(key_).empty());
  // The right password has to work again within ten seconds, even though each early try here is
  // itself answered with 429.
  eventually([&] {
    return call("POST", "/api/auth/login", json{{"password", pass}}.dump()).status == 200;
  }, 10s);
}

TEST_F(StandinTest, WithoutAdminPasswordThereIsNoPasswordLogin) {
  start();
  // With no password set, an empty one must not count as a match.
  EXPECT_EQ(call("POST", "/api/auth/login", json{{"password", ""}}.dump()).status, 401);
  EXPECT_EQ(json::parse(call("GET", "/api/public/info").body)["password_login"], false);
}

TEST_F(StandinTest, DashboardPagesUseTheDesktopFunctions) {
  start();
  // The page and the script it loads.
  reply script = call("GET", "/assets/views.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.headers.find("content-type: text/javascript"), std::string::npos);
  // curl does not send the part after "#", so the third path asks the panel for /admin again.
  for (const char* path : {"/", "/admin", "/admin#servers"}) {
    reply r = call("GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_NE(r.headers.find("content-type: text/html"), std::string::npos) << path;
    EXPECT_NE(r.body.find("/assets/views.js"), std::string::npos) << path;
    // A text may stand in the page or in the script, so both are searched as one.
    std::string both = r.body + script.body;
    for (const char* needle :
         {"浏览器分流", "添加服务器", "tolm_theme", "tolmDesktop", "sshHosts", "#servers"}) {
      EXPECT_NE(both.find(needle), std::string::npos) << path << " lacks " << needle;
    }
  }
}

TEST_F(StandinTest, BadRequestsDoNotHurtThePanel) {
  start();
  // The body is not JSON either, which would give 400; the 413 shows that its size is judged
  // first.
  EXPECT_EQ(call("POST", "/api/auth/desktop", std::string(100 * 1024, 'x')).status, 413);
  // Raw garbage on the socket, then a request line that is not HTTP.
  boost::asio::io_context io;
  for (const std::string& junk :
       {std::string("\x16\x03\x01 garbage\r\n\r\n"), std::string("GET\r\n\r\n")}) {
    boost::asio::ip::tcp::socket s(io);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    boost::asio::write(s, boost::asio::buffer(junk));
    boost::system::error_code ec;
    char buf[512];
    // With an error code passed in, a closed connection does not throw: n is 0 and the check below
    // fails on an empty text. One read is enough, as only the status line matters.
    std::size_t n = s.read_some(boost::asio::buffer(buf), ec);
    EXPECT_NE(std::string(buf, n).find(" 400 "), std::string::npos) << std::string(buf, n);
  }
  EXPECT_EQ(call("GET", "/api/public/info").status, 200);
  EXPECT_TRUE(panel_.running());
}

TEST_F(StandinTest, EndsCleanlyOnSignals) {
  // Both signals run in one test, so the second start() also shows that the port and the database
  // were released by the first panel.
  for (int sig : {SIGTERM, SIGINT}) {
    start();
    ASSERT_EQ(::kill(panel_.pid(), sig), 0);
    auto st = panel_.waitExit(10s);
    ASSERT_TRUE(st.has_value());
    // Status 0 means that the program handled the signal and returned by itself; the default
    // action would have killed it.
    EXPECT_EQ(*st, 0) << sig;
    EXPECT_NE(panel_.log().find("tolmvps: stopped"), std::string::npos) << panel_.log();
  }
}

// Each case leaves out or spoils one part of a command line: the address has to be numeric, 99999
// is above the highest port 65535, and a flag at the very end has no value. Each must end with
// status 2 and a message on standard error.
TEST(StandinCommandLine, RefusesWhatItCannotServe) {
  TempDir dir("tolm-standin-args-");
  std::string key = (dir / "k").string();
  std::string db = (dir / "tolm.db").string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
  } cases[] = {
      {"no command", {"-addr", "127.0.0.1:1", "-db", db, "-desktop-key-file", key}},
      {"no addr", {"server", "-db", db, "-desktop-key-file", key}},
      {"host name", {"server", "-addr", "localhost:18000", "-db", db, "-desktop-key-file", key}},
      {"bad port", {"server", "-addr", "127.0.0.1:99999", "-db", db, "-desktop-key-file", key}},
      {"no key file", {"server", "-addr", "127.0.0.1:18000", "-db", db}},
      {"missing value", {"server", "-addr", "127.0.0.1:18000", "-db", db, "-desktop-key-file"}},
      {"unknown flag",
       {"server", "-addr", "127.0.0.1:18000", "-db", db, "-desktop-key-file", key, "-x"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {standinPath().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The time limit ends a case in which the program starts to serve instead of refusing.
    RunResult r = run(argv, {.timeout = 10s});
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("tolmvps: "), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace tolm::testing
