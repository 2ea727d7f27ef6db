// Watching servers over SSH: the real stand-in panel, the system ssh it
// starts, and a real sshd as the watched server, some of whose logins are
// forced into a server that hangs, floods, lies or drops the connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "fixtures/wait.h"
#include "panel_client.h"
#include "server_testenv.h"

namespace tolm::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class MonitorTest : public serverEnv {
 protected:
  void SetUp() override {
    serverEnv::SetUp();
    // A failed ASSERT in the base SetUp returns from that method only; without this check the
    // set-up would go on with a half-made server.
    if (HasFatalFailure()) return;
    key_ = randomKey();
    port_ = freePort();
    ASSERT_NE(port_, 0);
    client_.setPort(port_);
  }
  void TearDown() override {
    // The panel goes before whatever the base class tears down. A test that failed early may have
    // none to stop.
    if (panel_.started()) panel_.stop();
    serverEnv::TearDown();
  }

  // An alias whose login runs `command` on the server instead of what the
  // panel asks for (a forced command in authorized_keys).
  void addForcedAlias(const std::string& alias, const std::string& command) {
    // Each alias gets a key pair of its own, because sshd picks the forced command by the key that
    // logs in.
    fs::path key = sshd_.home() / ".ssh" / (alias + "_ed25519");
    auto made = run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()});
    ASSERT_TRUE(made.ok()) << made.err;
    std::string pub = readFile(key.string() + ".pub");
    // Cuts the line feed at the end of the .pub file. The option goes in front of the key on the
    // same line, inside double quotes that are not escaped here, so `command` must not contain a
    // double quote.
    pub = pub.substr(0, pub.find_last_not_of("\n") + 1);
    ASSERT_TRUE(sshd_.authorize("command=\"" + command + "\" " + pub));
    // IdentitiesOnly keeps ssh from offering keys of an agent, one of which might log in without
    // the forced command.
    hostBlock(alias, {"HostName " + sshd_.host(), "Port " + std::to_string(sshd_.port()),
                      "User " + sshd_.user(), "IdentityFile " + key.string(),
                      "IdentitiesOnly yes", "UserKnownHostsFile " + sshd_.knownHosts().string()});
  }
  // Reads the whole config and writes it back with the block at its end. ssh takes the first value
  // it finds for an option, so a later block cannot override an earlier one that matches the same
  // alias.
  void hostBlock(const std::string& alias, const std::vector<std::string>& lines) {
    std::string conf = readFile(sshd_.home() / ".ssh" / "config");
    conf += "Host " + alias + "\n";
    for (const std::string& l : lines) conf += "  " + l + "\n";
    ASSERT_TRUE(writeFile(sshd_.home() / ".ssh" / "config", conf));
  }

  // Serves for a restart as well: directory, port and key are the same each time, and the client
  // logs in anew.
  void startPanel() {
    panel_ = startStandin(panelDir_.path(), port_, key_, {},
                          {"HOME=" + sshd_.home().string()});
    ASSERT_TRUE(panel_.started()) << panel_.startError();
    ASSERT_TRUE(waitForPort(port_, 20s, &panel_)) << panel_.log();
    ASSERT_TRUE(client_.login(key_));
  }
  void watch(const std::string& alias, bool record = false) {
    ASSERT_EQ(client_.post("/api/admin/ssh/monitor",
                           json{{"alias", alias}, {"name", alias}, {"record", record}})
                  .status,
              200);
  }
  // The server "tolm-rec" with a crontab stand-in on its login's PATH that
  // keeps the table in `spool`, which starts as `table`; `afterWrite` runs
  // after each table it takes.
  void recordingServer(const fs::path& spool, const std::string& table,
                       const std::string& afterWrite = "") {
    fs::path bin = sshd_.home() / "bin";
    fs::create_directories(bin);
    ASSERT_TRUE(writeFile(
        bin / "crontab",
        "#!/bin/sh\ns='" + spool.string() + "'\n"
        "case $1 in\n"
        "  -l) [ -f \"$s\" ] || { echo 'no crontab for you' >&2; exit 1; }; cat \"$s\" ;;\n"
        "  -r) rm \"$s\" ;;\n"
        "  *) cat \"$1\" > \"$s.new\" && mv \"$s.new\" \"$s\"" +
            (afterWrite.empty() ? std::string() : " && { " + afterWrite + "; }") + " ;;\n"
        "esac\n",
        0700));
    ASSERT_TRUE(writeFile(spool, table));
    addForcedAlias("tolm-rec", "PATH=" + bin.string() + ":/usr/bin:/bin exec sh -s");
  }
  // In seconds. The panel's default is 10; the tests set 2 so that waiting for a few more samples
  // stays short.
  void setInterval(int seconds) {
    ASSERT_EQ(client_.post("/api/admin/settings/save", json{{"interval", seconds}}).status, 200);
  }

  // A null result means that the panel does not list the alias, which is how a removed server is
  // told from one that is merely offline.
  json server(const std::string& alias) {
    panelReply r = client_.get("/api/admin/overview");
    json all = r.json();
    EXPECT_TRUE(all.is_object()) << r.status << " " << r.body;
    for (const json& s : all["servers"])
      if (s["alias"] == alias) return s;
    return json();
  }
  // Waits until the server's state satisfies `pred`; the last state seen.
  json waitFor(const std::string& alias, const std::function<bool(const json&)>& pred,
               std::chrono::seconds bound = 60s) {
    // Running out of time fails nothing here: the last state, perhaps null, goes back to the
    // caller, whose own check can then print it. `pred` is only asked about a server that is
    // listed.
    json s;
    eventually([&] {
      s = server(alias);
      return !s.is_null() && pred(s);
    }, bound);
    return s;
  }

  // The panel's own ssh processes that run a shell on `alias`.
  std::vector<pid_t> panelShells(const std::string& alias) const {
    std::vector<pid_t> out;
    // The text alone could also match a process that is not the panel's, so the parent is checked
    // as well.
    for (pid_t pid : processesMentioning(alias + " sh -s")) {
      std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
      // The second field of stat is the command name in parentheses, which may itself hold spaces
      // or a ")". Reading from the last ")" avoids that: "42 (a) b) S 7" gives state S and parent
      // 7.
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == panel_.pid()) out.push_back(pid);
    }
    return out;
  }

  // Paths only, directories included. A changed content does not show here, which is why the
  // recording test adds the file texts.
  std::set<std::string> homeFiles() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(sshd_.home()))
      out.insert(e.path().string());
    return out;
  }

  std::string key_;
  std::uint16_t port_ = 0;
  panelClient client_;
};

TEST_F(MonitorTest, ReadsTheServerOverOneKeptConnectionAndKeepsTheHistory) {
  // Taken before the panel first logs in, or a file it placed would already be on the list.
  auto before = homeFiles();
  startPanel();
  setInterval(2);
  watch(SshdServer::alias());
  // The first look after a connection has no cpu figure, so waiting for `online` alone could end
  // one look too early.
  json s = waitFor(SshdServer::alias(), [](const json& s) {
    return s["online"] == true && s["last"].is_object() && !s["last"]["cpu"].is_null();
  });
  ASSERT_EQ(s["online"], true) << s.dump(2) << panel_.log();
  const json& last = s["last"];
  EXPECT_GT(last["mem_total"].get<double>(), 0);
  EXPECT_GE(last["mem_used"].get<double>(), 0);
  EXPECT_LE(last["mem_used"].get<double>(), last["mem_total"].get<double>());
  EXPECT_GE(last["cpu"].get<double>(), 0);
  EXPECT_LE(last["cpu"].get<double>(), 100);
  EXPECT_FALSE(last["rx"].is_null());
  EXPECT_FALSE(last["ping"].is_null());
  EXPECT_GT(last["disk_total"].get<double>(), 0);
  EXPECT_THAT(s["info"]["kernel"].get<std::string>(), StartsWith("Linux "));
  EXPECT_GT(s["info"]["uptime"].get<double>(), 0);
  EXPECT_FALSE(s["info"]["mounts"].empty());
  // The desktop's list says so too.
  json listed = client_.get("/api/servers").json()["servers"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["online"], true);

  // One ssh for the server, however many looks.
  std::string alias = SshdServer::alias();
  auto sshs = panelShells(alias);
  EXPECT_EQ(sshs.size(), 1u);
  long long t0 = last["t"];
  // At an interval of 2 s, four seconds on means further looks have been taken. The same list of
  // pids afterwards shows that they went through the ssh already running and not through a new one
  // each.
  waitFor(alias, [&](const json& s) { return s["last"]["t"].get<long long>() >= t0 + 4; });
  EXPECT_EQ(panelShells(alias), sshs);
  // Nothing was written to the server's home.
  EXPECT_EQ(homeFiles(), before);

  json h = client_.get("/api/admin/history?alias=" + alias + "&range=1h").json();
  std::size_t points = h["t"].size();
  // At least three: the first look without cpu, the one at t0, and one or more up to t0 + 4.
  EXPECT_GE(points, 3u) << h.dump();
  panel_.stop();
  sshd_.stop();  // the restarted panel finds the server gone
  startPanel();
  json again = client_.get("/api/admin/history?alias=" + alias + "&range=1h").json();
  // Not an exact match, since another sample may have been stored between the first reply and the
  // stop.
  EXPECT_GE(again["t"].size(), points);
  EXPECT_EQ(again["t"][0], h["t"][0]);
  for (const char* range : {"24h", "7d"}) {
    json coarse = client_.get("/api/admin/history?alias=" + alias + "&range=" + range).json();
    EXPECT_FALSE(coarse["t"].empty()) << range << ": the roll-up runs at start";
  }
  // `checked` turns true once the restarted panel has finished a look of its own, so offline is
  // then a finding and not just the state before the first look.
  json off = waitFor(alias, [](const json& s) { return s["checked"] == true; });
  EXPECT_EQ(off["online"], false);
  EXPECT_FALSE(off["reason"].get<std::string>().empty());
  EXPECT_EQ(off["last"]["t"], again["t"].back()) << "the last sample before the restart is shown";
}

TEST_F(MonitorTest, AServerThatMisbehavesIsOfflineWithItsReasonAndHurtsNoOther) {
  fs::path fake = sshd_.home() / "fakeproc";
  fs::create_directories(fake / "net");
  // Shaped like a cpu line, but with a letter and shell text among the numbers. It has to be
  // refused as a whole, not read in part.
  ASSERT_TRUE(writeFile(fake / "stat", "cpu  12 x 7 ;rm -rf /\n"));
  for (const char* f : {"meminfo", "loadavg", "uptime", "net/dev"})
    ASSERT_TRUE(writeFile(fake / f, std::string(f) + ": \x01\xff\n"));
  addForcedAlias("tolm-hang", "sleep 600");
  addForcedAlias("tolm-flood", "yes TV_NOISE=1");
  // Rewrites the panel's script as it arrives, so that each /proc/ points to the files above, and
  // runs the result. Without -u, sed could hold lines back in its buffer while the connection
  // stays open, and the case would turn into a timeout.
  addForcedAlias("tolm-liar", "sed -u s,/proc/," + fake.string() + "/,g | sh -s");
  // Two end marks without a beginning, then a block that breaks off in mid-line as printf exits
  // and the connection closes. None of it may pass for a sample.
  addForcedAlias("tolm-drop", "printf 'TV_END=1\\nTV_END=1\\nTV_BEGIN=1\\nTV_CPU=cpu 1 2'");
  // Nobody listens on a port just found free, so the connection is refused at once.
  hostBlock("tolm-closed", {"HostName 127.0.0.1", "Port " + std::to_string(freePort())});
  struct Case {
    std::string alias;
    std::string reason;
  } cases[] = {
      {"tolm-hang", "秒内没有回应"},
      {kStalledAlias, "秒内没有回应"},
      {"tolm-flood", "数据太多"},
      {"tolm-liar", "服务器返回的状态无法识别（/proc/stat）"},
      {"tolm-drop", "连接中断了"},
      {kRefusedAlias, "服务器拒绝了你的密钥"},
      {"tolm-closed", "服务器没有接受连接"},
  };
  startPanel();
  setInterval(2);
  watch(SshdServer::alias());
  // All are registered before the first is waited for, so the bad servers fail side by side while
  // the good one is being watched.
  for (const Case& c : cases) watch(c.alias);
  for (const Case& c : cases) {
    json s = waitFor(c.alias, [](const json& s) { return s["checked"] == true; });
    EXPECT_EQ(s["online"], false) << c.alias << ": " << s.dump(2);
    EXPECT_THAT(s["reason"].get<std::string>(), HasSubstr(c.reason)) << c.alias << ": " << s.dump(2);
  }
  // Meanwhile the good server is looked at on every interval.
  json good = waitFor(SshdServer::alias(), [](const json& s) { return s["online"] == true; });
  ASSERT_EQ(good["online"], true) << good.dump(2);
  long long t = good["last"]["t"];
  // Panel-wide waiting on a hanging login would keep the good server's time from moving on, and
  // this wait would run out.
  json later = waitFor(SshdServer::alias(),
                       [&](const json& s) { return s["last"]["t"].get<long long>() >= t + 4; });
  EXPECT_GE(later["last"]["t"].get<long long>(), t + 4) << later.dump(2);
  EXPECT_EQ(later["online"], true);
  EXPECT_TRUE(panel_.running());
  // The flooding server's bytes were not kept: the panel stays small.
  std::string status = readFile("/proc/" + std::to_string(panel_.pid()) + "/status");
  auto rss = status.find("VmRSS:");
  ASSERT_NE(rss, std::string::npos);
  // The figure is in kB, so the bound is 200 MiB. stol skips the blanks before the number and
  // stops at the unit.
  EXPECT_LT(std::stol(status.substr(rss + 6)), 200 * 1024) << "kB";
}

TEST_F(MonitorTest, RecordingWhileOffIsBackfilledAndRemovedExactly) {
  // The server's crontab holds a line of the user's own.
  fs::path spool = sshd_.home() / "crontab.spool";
  std::string table = "MAILTO=\"\"\n17 4 * * 1 /usr/bin/true\n";
  // An ASSERT inside the helper ends only the helper; this wrapper ends the test too.
  ASSERT_NO_FATAL_FAILURE(recordingServer(spool, table));
  // Maps each path to its content, so a comparison catches an altered crontab as well as a file
  // left behind. Directories get a marker, having no text to read.
  auto snapshot = [&] {
    std::map<std::string, std::string> out;
    for (const std::string& f : homeFiles())
      out[f] = fs::is_regular_file(f) ? readFile(f) : "<dir>";
    return out;
  };
  auto before = snapshot();
  fs::path dir = sshd_.home() / ".tolm-record";
  // Both halves must be there: the script, and one line after the user's own table. Comparing the
  // whole table also catches a line added twice or a change to the user's lines.
  auto placed = [&] {
    return fs::exists(dir / "record.sh") &&
           readFile(spool) == table + "* * * * * /bin/sh \"$HOME/.tolm-record/record.sh\" "
                                      ">/dev/null 2>&1 # tolmvps record\n";
  };

  startPanel();
  setInterval(2);
  watch("tolm-rec", true);
  ASSERT_TRUE(eventually(placed)) << readFile(spool) << panel_.log();
  json s = waitFor("tolm-rec", [](const json& s) { return s["last"].is_object(); });
  EXPECT_EQ(s["record"], true);
  EXPECT_EQ(s["record_error"], "");

  // The desktop is off; cron runs the script twice, a second apart.
  panel_.stop();
  // The test runs the script itself, as cron's finest step is a minute. Waiting for the clock to
  // reach the next second gives the two records different times, which are whole seconds.
  for (int i = 0; i < 2; ++i) {
    long long now = std::time(nullptr);
    RunResult r = run({"/bin/sh", (dir / "record.sh").string()},
                      {.env = {"HOME=" + sshd_.home().string()}});
    ASSERT_TRUE(r.ok()) << r.err;
    eventually([&] { return std::time(nullptr) > now; }, 5s);
  }
  std::vector<long long> recorded;
  std::istringstream log(readFile(dir / "status.log"));
  // The time follows the first five characters of a line, and stoll stops where its digits end.
  for (std::string line; std::getline(log, line);) recorded.push_back(std::stoll(line.substr(5)));
  ASSERT_GE(recorded.size(), 2u);

  startPanel();
  json h;
  eventually([&] {
    h = client_.get("/api/admin/history?alias=tolm-rec&range=1h").json();
    std::set<long long> have;
    for (const json& t : h["t"]) have.insert(t.get<long long>());
    // The last two records were made while the panel was stopped, so no look of its own could have
    // supplied them.
    return have.count(recorded[recorded.size() - 1]) && have.count(recorded[recorded.size() - 2]);
  });
  // The result of the wait above is not used; this check is what fails the test if the newest
  // record never arrived.
  EXPECT_TRUE(std::find(h["t"].begin(), h["t"].end(), json(recorded.back())) != h["t"].end())
      << h.dump() << panel_.log();

  // Turning it off takes it away exactly; on again puts it back.
  ASSERT_EQ(client_.post("/api/admin/servers/record", json{{"alias", "tolm-rec"}, {"record", false}})
                .status,
            200);
  // The reply says only that the change was accepted. Taking the script off happens on the server
  // afterwards, so it has to be waited for.
  ASSERT_TRUE(eventually([&] { return !fs::exists(dir); })) << panel_.log();
  EXPECT_EQ(snapshot(), before);
  ASSERT_EQ(client_.post("/api/admin/servers/record", json{{"alias", "tolm-rec"}, {"record", true}})
                .status,
            200);
  ASSERT_TRUE(eventually(placed)) << panel_.log();

  // Removing the server while it is down: the script comes off once it is back.
  sshd_.stop();
  ASSERT_EQ(client_.post("/api/admin/servers/remove", json{{"alias", "tolm-rec"}}).status, 200);
  // Shows that the script was still in place after the removal was accepted, so its going later is
  // the work of the panel once the server is back.
  EXPECT_TRUE(fs::exists(dir));
  ASSERT_TRUE(sshd_.start());
  ASSERT_TRUE(eventually([&] { return !fs::exists(dir); })) << panel_.log();
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(server("tolm-rec").is_null());
}

// The install ran, but its answer never came back (the server went away
// first): the script still counts as placed, so removing the server while it
// is down takes the script off once the server is back.
TEST_F(MonitorTest, AnInstallWhoseAnswerIsLostIsTakenOffWithItsServer) {
  fs::path spool = sshd_.home() / "crontab.spool";
  fs::path slow = sshd_.home() / "slow-once";
  // Its first table taken holds the install's answer back for longer than
  // the panel waits for it.
  const std::string table = "MAILTO=\"\"\n";
  // Does nothing unless the marker file exists; otherwise it deletes the marker and sleeps. Only
  // the first table is held up this way, so the later removal, which hands over a table again, is
  // not.
  const std::string holdOnce =
      "[ ! -f '" + slow.string() + "' ] || { rm '" + slow.string() + "'; sleep 30; }";
  ASSERT_NO_FATAL_FAILURE(recordingServer(spool, table, holdOnce));
  ASSERT_TRUE(writeFile(slow, ""));
  const fs::path dir = sshd_.home() / ".tolm-record";

  startPanel();
  setInterval(2);
  watch("tolm-rec", true);
  // In place, with the answer still held back: the server goes away now.
  ASSERT_TRUE(eventually([&] { return !fs::exists(slow) && fs::exists(dir / "record.sh"); }))
      << panel_.log();
  sshd_.stop();
  ASSERT_EQ(client_.post("/api/admin/servers/remove", json{{"alias", "tolm-rec"}}).status, 200);
  ASSERT_TRUE(sshd_.start());
  ASSERT_TRUE(eventually([&] { return !fs::exists(dir); })) << panel_.log();
  // The user's one line is all that is left: the table ends as it began.
  EXPECT_EQ(readFile(spool), table);
}

TEST_F(MonitorTest, APanelOnAServerWatchesItsOwnHostWithoutSSH) {
  ASSERT_TRUE(writeFile(keyFile(), key_ + "\n"));
  // The base class's version, not this fixture's: that panel listens on remotePort_, so the client
  // is pointed there before it logs in.
  serverEnv::startPanel();  // its key in ~/.tolm-desktop-key, as on a server
  client_.setPort(remotePort_);
  ASSERT_TRUE(client_.login(key_));
  // No watch() comes before this: the panel lists its own host as "@self" unasked.
  json s = waitFor("@self", [](const json& s) {
    return s["online"] == true && s["last"].is_object() && !s["last"]["cpu"].is_null();
  });
  ASSERT_EQ(s["online"], true) << s.dump(2) << panel_.log();
  EXPECT_EQ(s["self"], true);
  // A server read over ssh has a ping figure. The panel's own host has none, and the field is null
  // and not a misleading 0.
  EXPECT_TRUE(s["last"]["ping"].is_null());
  EXPECT_GT(s["last"]["mem_total"].get<double>(), 0);
  EXPECT_TRUE(panelShells("@self").empty()) << "its own host is read without ssh";
}

TEST_F(MonitorTest, ChangesNeedASessionAndThePanelsOwnOrigin) {
  startPanel();
  struct Case {
    std::string path;
    json body;
  } cases[] = {
      {"/api/admin/ssh/monitor", {{"alias", "x"}, {"name", "x"}, {"record", false}}},
      {"/api/admin/servers/remove", {{"alias", "x"}}},
      {"/api/admin/servers/record", {{"alias", "x"}, {"record", true}}},
      {"/api/admin/settings/save", {{"interval", 5}}},
      {"/api/admin/password", {{"password", "long enough"}}},
      {"/api/admin/alerts/add", {{"kind", "offline"}, {"minutes", 1}}},
      {"/api/admin/alerts/remove", {{"id", 1}}},
  };
  // This client is logged in, so the foreign origin alone is the reason for the 403.
  for (const Case& c : cases) {
    EXPECT_EQ(client_.post(c.path, c.body, {"Origin: http://evil.example"}).status, 403) << c.path;
  }
  panelClient anonymous(port_);
  // Here no origin is given and the session is what is lacking, hence 401; the two codes keep the
  // two checks apart.
  for (const Case& c : cases) EXPECT_EQ(anonymous.post(c.path, c.body).status, 401) << c.path;
  for (const char* path : {"/api/admin/overview", "/api/admin/history?alias=x", "/api/admin/ping",
                           "/api/admin/settings", "/api/admin/alerts"})
    EXPECT_EQ(anonymous.get(path).status, 401) << path;
  // Still the default: both refused saves above carried an interval of 5, and neither may have
  // changed it.
  EXPECT_EQ(client_.get("/api/admin/settings").json()["interval"], 10);
  // The same save with the panel's own origin goes through, so it was the value of the header that
  // was refused earlier, not its presence.
  EXPECT_TRUE(client_.post("/api/admin/settings/save", json{{"interval", 5}},
                           {"Origin: " + client_.url("")})
                  .status == 200);
  EXPECT_EQ(client_.get("/api/admin/settings").json()["interval"], 5);
}

}  // namespace
}  // namespace tolm::testing
