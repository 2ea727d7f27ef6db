// Whole adds against a real sshd, with the system ssh for the checks and the
// forwarding test, and a real HTTPS what-is-my-IP service behind the forward.
// Each case runs in its own private namespace with a throw-away home over the
// login user's home, so ~/.ssh here is never the machine's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <list>
#include <thread>

#include "base/text.h"
#include "extra_user.h"
#include "fixtures/https_server.h"
#include "fixtures/process.h"
#include "fixtures/scoped_env.h"
#include "fixtures/sshd_server.h"
#include "onboarding/addmgr.h"
#include "onboarding/addserver.h"
#include "onboarding/servers.h"
#include "split/exit/addexits.h"

namespace tolm::onboarding {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tolm::testing::ExtraUser;
using tolm::testing::Forwarding;
using tolm::testing::HttpsServer;
using tolm::testing::readFile;
using tolm::testing::Reply;
using tolm::testing::ScopedEnv;
using tolm::testing::SshdOptions;
using tolm::testing::SshdServer;
using tolm::testing::TempDir;
using tolm::testing::writeFile;

using fileMap = std::map<std::string, std::string>;

// One sshd and one HTTPS service, with HOME, the data folder and the
// service addresses pointed at them.
class addEnv {
 public:
  // Just hands the options to the sshd; the environment is touched in start().
  explicit addEnv(SshdOptions o = {}) : sshd(std::move(o)) {}

  ::testing::AssertionResult start() {
    if (auto r = sshd.start(); !r) return r;
    if (auto r = web.start(); !r) return r;
    // Set after both servers are up, since the values come from them. The list keeps each
    // ScopedEnv where it was built, and the settings last as long as this object.
    env_.emplace_back("HOME", sshd.home().string());
    env_.emplace_back("LOCALAPPDATA", data_.path().string());
    // The variable that OpenSSL reads for its trusted CA file, so the lookups accept the
    // certificate of the test's own service.
    env_.emplace_back("SSL_CERT_FILE", web.caFile().string());
    // The main, the any-family and the fallback address service are all the same page, so
    // whichever is asked, the answer is the same.
    for (const char* v : {"TOLM_IP4_URL", "TOLM_IPANY_URL", "TOLM_IP4_FALLBACK_URL"}) {
      env_.emplace_back(v, web.url("/"));
    }
    env_.emplace_back("TOLM_GEO_URL", web.url("/"));
    return ::testing::AssertionSuccess();
  }

  // Call it after start(), because the default paths have to be worked out from the test's
  // environment. A test can pass its own clock in `now` to move time forward.
  std::unique_ptr<addMgr> mgr(std::function<addMgr::clock::time_point()> now = {}) const {
    return std::make_unique<addMgr>(
        addMgr::options{defaultAddPaths(), {}, std::move(now), exits, {}});
  }
  // Logs in as a new account `name` of the server from now on.
  bool addUser(const std::string& name, const std::string& shell) {
    // From here user() and password() speak for this account, so the same probe() and add()
    // helpers log in as it.
    user_.emplace(sshd.sandbox(), name, shell);
    return user_->create();
  }
  // Valid just after addUser(); before that the optional is empty.
  const ExtraUser& extraUser() const { return *user_; }
  std::string user() const { return user_ ? user_->name() : sshd.user(); }
  std::string password() const { return user_ ? ExtraUser::password() : sshd.password(); }

  // Returns the token that an add needs, or an empty string after a recorded failure. A test that
  // also wants the fingerprint or the `existing` alias passes `answer`.
  std::string probe(addMgr& m, json* answer = nullptr) const {
    result<json> r = m.probe(stopSignal(), sshd.host(), sshd.port(), user(), "");
    EXPECT_TRUE(r.ok()) << r.err().message;
    if (!r) return "";
    if (answer) *answer = *r;
    return (*r)["token"];
  }
  // Every call uses a fresh token, a confirmed fingerprint and the name "Tokyo Box", which becomes
  // the alias tokyo-box when that is free.
  addOutcome add(addMgr& m, const std::string& password, const stopSignal& stop = {}) const {
    return m.add(stop, probe(m), "Tokyo Box", true, password, "", "");
  }

  const fs::path& dataDir() const { return data_.path(); }
  fs::path ssh() const { return sshd.home() / ".ssh"; }
  fs::path config() const { return ssh() / "config"; }
  fs::path knownHosts() const { return ssh() / "known_hosts"; }
  fs::path authorizedKeys() const { return ssh() / "authorized_keys"; }

  // Every file under ~/.ssh, and the added account's home, with its bytes.
  fileMap snapshot() const {
    // Keyed by path, so comparing two snapshots finds added and deleted files as well as changed
    // bytes. File modes are not part of it.
    fileMap out;
    for (const fs::path& dir : {ssh(), user_ ? user_->home() : fs::path()}) {
      // An empty path stands for no extra account.
      if (dir.empty()) continue;
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out[e.path().string()] = readFile(e.path());
      }
    }
    return out;
  }
  // The system ssh with the user's own configuration.
  tolm::testing::RunResult sshAlias(const std::string& alias) const {
    // BatchMode forbids password prompts, so the output "via-alias" proves that the login worked
    // with a key.
    return tolm::testing::run({"/usr/bin/ssh", "-o", "BatchMode=yes", alias, "echo via-alias"});
  }
  // Makes `path` read-only in this namespace (root ignores modes).
  bool readOnly(const fs::path& path) {
    const std::string p = path.string();
    // Two steps are needed: the path is first bound onto itself, and that mount is then remounted
    // read-only, which leaves the rest of the file system writable.
    if (!tolm::testing::run({"/usr/bin/mount", "--bind", p, p}).ok()) return false;
    // Noted before the remount, so the destructor also undoes a bind whose remount failed.
    mounts_.push_back(p);
    return tolm::testing::run({"/usr/bin/mount", "-o", "remount,bind,ro", p}).ok();
  }
  ~addEnv() {
    // The destructor's body runs before the members are destroyed, so the mounts are gone when the
    // temporary folders are removed.
    for (const std::string& p : mounts_) tolm::testing::run({"/usr/bin/umount", p});
  }

  SshdServer sshd;
  HttpsServer web;
  // Shared, because the managers made from this environment all hold the same probe.
  std::shared_ptr<split::splitExits> exits = std::make_shared<split::splitExits>();

 private:
  TempDir data_{"tolm-data-"};
  std::list<ScopedEnv> env_;
  std::vector<std::string> mounts_;
  std::optional<ExtraUser> user_;
};

std::map<std::string, std::string> states(const std::vector<addStep>& steps) {
  std::map<std::string, std::string> out;
  for (const addStep& s : steps) out[s.Key] = s.State;
  return out;
}
const addStep& step(const addOutcome& o, const std::string& key) {
  // Static, so the returned reference stays valid when the key is missing and the failure has been
  // recorded.
  static const addStep none;
  for (const addStep& s : o.Steps) {
    if (s.Key == key) return s;
  }
  ADD_FAILURE() << "no step " << key;
  return none;
}
unsigned mode(const fs::path& p) {
  struct stat st {};
  // Keeps the permission bits and drops the file type: a regular file with 0100600 gives 0600. A
  // path that can't be read gives 0, which matches none of the expected modes.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}
// Each secret that shows up in a file under the home or the data folder, or
// in `shown`, with where it was found.
std::vector<std::string> leaks(const addEnv& e, const std::vector<std::string>& secrets,
                               const std::string& shown) {
  std::vector<std::string> out;
  // Takes in the whole home and not just ~/.ssh, so a secret left in a temporary file or a log
  // there is found too.
  for (const fs::path& dir : {e.sshd.home(), e.dataDir()}) {
    for (const auto& f : fs::recursive_directory_iterator(dir)) {
      if (!f.is_regular_file()) continue;
      const std::string text = readFile(f.path());
      for (const std::string& s : secrets) {
        if (text.find(s) != std::string::npos) out.push_back(s + " in " + f.path().string());
      }
    }
  }
  for (const std::string& s : secrets) {
    if (shown.find(s) != std::string::npos) out.push_back(s + " in the outcome");
  }
  return out;
}
int count(const std::string& text, const std::string& word) {
  int n = 0;
  // Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
  // in "aaa".
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// ---- A first add, the same server again, and a key gone from the server --

TEST(AddServer, FirstAddThenAgainThenWithTheKeyRemovedOnTheServer) {
  addEnv e;
  ASSERT_TRUE(e.start());
  // Has an option above the first Host line, a comment and a foreign block, so the test sees where
  // the new block lands and whether the rest survives.
  const std::string global = "ServerAliveInterval 30\n\n# mine\nHost other\n  HostName x.invalid\n";
  ASSERT_TRUE(writeFile(e.config(), global, 0644));
  std::unique_ptr<addMgr> m = e.mgr();

  json probed;
  const std::string token = e.probe(*m, &probed);
  // ssh-keygen works out the fingerprint independently from the public key on its standard input.
  // The spaces around it below make the match cover the whole field.
  tolm::testing::RunResult keygen =
      tolm::testing::run({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", "-"},
                         {.input = e.sshd.hostKey().publicLine});
  ASSERT_TRUE(keygen.ok()) << keygen.err;
  EXPECT_THAT(keygen.out, HasSubstr(" " + probed["fingerprint"].get<std::string>() + " "));
  EXPECT_EQ(probed["known"], false);
  addOutcome o = m->add(stopSignal(), token, "Tokyo Box", true, e.sshd.password(), "", "");
  ASSERT_TRUE(o.OK) << o.Error << " / " << o.Next << " / " << o.Undo;
  EXPECT_EQ(o.Alias, "tokyo-box");
  EXPECT_EQ(o.Name, "Tokyo Box");
  EXPECT_EQ(o.IPs, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(o.CC, "JP");
  EXPECT_EQ(o.Place, e.exits->place({"JP", "Tokyo"}));
  EXPECT_FALSE(o.Place.empty());
  // Nothing may be skipped on a first add; "skip" belongs to the repeated one further down.
  for (const addStep& s : o.Steps) EXPECT_EQ(s.State, "ok") << s.Key;
  EXPECT_EQ(step(o, "config").Note, "tokyo-box");
  EXPECT_EQ(step(o, "forward").Note, "127.0.0.1");
  EXPECT_EQ(m->progress(), o.Steps);  // the last add's steps stay for polling

  const fs::path key = e.ssh() / "tolmvps_tokyo-box";
  // ssh refuses a private key that others can read, so the mode matters for the login as well as
  // for secrecy.
  EXPECT_EQ(mode(key), 0600u);
  EXPECT_EQ(mode(key.string() + ".pub"), 0644u);
  const std::string authorized = readFile(e.authorizedKeys());
  EXPECT_EQ(count(authorized, "tolmvps:tokyo-box"), 1) << authorized;
  const std::string conf = readFile(e.config());
  // The global option must stay above the first Host line, or it would become part of a block and
  // stop applying to all hosts.
  EXPECT_THAT(conf, StartsWith("ServerAliveInterval 30\n\n"));
  // ssh keeps the first value it finds, so the new block has to stand before the older ones.
  EXPECT_LT(conf.find("Host tokyo-box"), conf.find("Host other"));
  EXPECT_EQ(mode(e.config()), 0644u);  // edited in place
  EXPECT_THAT(readFile(e.knownHosts()), HasSubstr(e.sshd.knownHostsName() + " ssh-ed25519 "));
  int backups = 0;
  for (const auto& f : fs::directory_iterator(e.ssh())) {
    if (f.path().filename().string().starts_with("config.tolmvps-")) {
      ++backups;
      EXPECT_EQ(readFile(f.path()), global);
    }
  }
  // One change makes one backup, and it holds the bytes from before the change.
  EXPECT_EQ(backups, 1);
  std::optional<addedServer> rec = findAdded(m->paths().Records, "tokyo-box");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Key, key.string());
  EXPECT_EQ(rec->Port, e.sshd.port());
  EXPECT_EQ(rec->City, "Tokyo");
  EXPECT_EQ(e.sshAlias("tokyo-box").out, "via-alias\n");
  // What the system ssh makes of the alias is the server and the new key.
  tolm::testing::RunResult g = tolm::testing::run({"/usr/bin/ssh", "-G", "tokyo-box"});
  ASSERT_TRUE(g.ok()) << g.err;
  for (const std::string& line :
       {std::string("hostname 127.0.0.1"), "port " + std::to_string(e.sshd.port()),
        "user " + e.sshd.user(), "identityfile " + key.string()}) {
    // The newlines on both sides force a match of a whole line, so "port 22" would not be
    // satisfied by "port 2222".
    EXPECT_THAT(g.out, HasSubstr("\n" + line + "\n"));
  }
  // The outcome is searched too, since it is what the dialog gets to see.
  EXPECT_THAT(leaks(e, {e.sshd.password()}, json(o).dump()), ::testing::IsEmpty());
  // The test forward is gone again.
  EXPECT_TRUE(m->waitIdle(0ms));

  // Again: nothing is changed, and the typed password is not even needed.
  const fileMap before = e.snapshot();
  json again;
  const std::string token2 = e.probe(*m, &again);
  EXPECT_EQ(again["existing"], "tokyo-box");
  EXPECT_EQ(again["known"], true);
  // Neither name, confirmation nor password is given: the host key is already known and the stored
  // key still logs in.
  o = m->add(stopSignal(), token2, "", false, "", "", "");
  ASSERT_TRUE(o.OK) << o.Error;
  for (const char* k : {"login", "check", "key", "authorize"}) {
    EXPECT_EQ(step(o, k).State, "skip");
    EXPECT_EQ(step(o, k).Note, "不需要");
  }
  EXPECT_EQ(step(o, "config").Note, "~/.ssh/config 里已有（tokyo-box），没有改动");
  EXPECT_EQ(step(o, "keylogin").State, "ok");
  EXPECT_EQ(step(o, "forward").State, "ok");
  EXPECT_THAT(o.Notes,
              ::testing::ElementsAre("这台服务器之前就接入过（别名 tokyo-box），这次没有改动任"
                                     "何文件，也没有用到你填的登录信息。"));
  EXPECT_EQ(o.Name, "Tokyo Box");  // no name given: the record's stays
  // Covers the backups as well: a second one would show up as a new path.
  EXPECT_EQ(e.snapshot(), before);

  // The key removed on the server: the earlier key goes back, nothing else changes.
  ASSERT_TRUE(writeFile(e.authorizedKeys(), ""));
  // With the key gone from the server, the password is needed again to put it back.
  o = e.add(*m, e.sshd.password());
  ASSERT_TRUE(o.OK) << o.Error << " / " << o.Next;
  EXPECT_EQ(step(o, "key").Note, "沿用之前生成的密钥");
  EXPECT_EQ(step(o, "config").Note, "~/.ssh/config 里已有（tokyo-box）");
  EXPECT_THAT(o.Notes, ::testing::Contains("这台服务器之前接入过（别名 tokyo-box），这次重新放好了"
                                           "公钥，没有重复添加。"));
  fileMap after = e.snapshot();
  EXPECT_EQ(count(after[e.authorizedKeys().string()], "tolmvps:tokyo-box"), 1);
  // authorized_keys is the one file that may differ, so it is taken out of both maps before the
  // rest is compared.
  after.erase(e.authorizedKeys().string());
  fileMap expected = before;
  expected.erase(e.authorizedKeys().string());
  EXPECT_EQ(after, expected);
  // The repeated adds updated or kept the one record instead of appending more.
  EXPECT_EQ(loadAdded(m->paths().Records).size(), 1u);
}

// ---- A configuration with includes and a Host * section ------------------

TEST(AddServer, KeepsIncludesAndTheCatchAllSection) {
  addEnv e;
  ASSERT_TRUE(e.start());
  const std::string included = "Host inc\n  HostName y.invalid\n";
  // The Include line below is relative, which ssh resolves against ~/.ssh for a user's own
  // configuration.
  ASSERT_TRUE(fs::create_directory(e.ssh() / "conf.d"));
  ASSERT_TRUE(writeFile(e.ssh() / "conf.d" / "extra", included));
  const std::string head = "Include conf.d/*\n\n";
  // The file ends with a Host * that sets a wrong user; a block written after it would log in as
  // nobody.
  const std::string tail = "Host other\n  HostName x.invalid\n\nHost *\n  User nobody\n";
  ASSERT_TRUE(writeFile(e.config(), head + tail));
  std::unique_ptr<addMgr> m = e.mgr();

  // The included file already names "inc", so the alias moves on.
  addOutcome o = m->add(stopSignal(), e.probe(*m), "inc", true, e.sshd.password(), "", "");
  ASSERT_TRUE(o.OK) << o.Error << " / " << o.Next << " / " << o.Undo;
  EXPECT_EQ(o.Alias, "inc-2");
  const std::string conf = readFile(e.config());
  EXPECT_THAT(conf, StartsWith(head));
  // Start and end are both unchanged, so the block was put between the Include line and the first
  // Host.
  EXPECT_THAT(conf, ::testing::EndsWith(tail));
  // The leading newline ties each match to the start of a line.
  EXPECT_LT(conf.find("\nHost inc-2\n"), conf.find("\nHost other\n"));
  EXPECT_EQ(readFile(e.ssh() / "conf.d" / "extra"), included);
  // The catch-all User comes after the block and does not reach it.
  EXPECT_EQ(e.sshAlias("inc-2").out, "via-alias\n");
}

// ---- A private key instead of a password ----------------------------------

TEST(AddServer, LogsInWithAnEncryptedKeyAndKeepsNoSecret) {
  addEnv e({.encryptedClientKey = true});
  ASSERT_TRUE(e.start());
  std::unique_ptr<addMgr> m = e.mgr();
  const std::string keyText = readFile(e.sshd.encryptedKey());
  const std::string passphrase = SshdServer::encryptedKeyPassphrase();

  // The password is empty here, so the login can come just from the pasted key and its passphrase.
  addOutcome o = m->add(stopSignal(), e.probe(*m), "Key Box", true, "", keyText, passphrase);
  ASSERT_TRUE(o.OK) << o.Error << " / " << o.Next << " / " << o.Undo;
  for (const addStep& s : o.Steps) EXPECT_EQ(s.State, "ok") << s.Key;
  EXPECT_EQ(e.sshAlias("key-box").out, "via-alias\n");  // by the new key, not the pasted one

  // The passphrase and the pasted key's secret part (past its first two lines
  // of Base64, which hold the header and the public key) are nowhere.
  std::vector<std::string> secrets{passphrase};
  int base64Lines = 0;
  for (const std::string& line : splitOn(keyText, '\n')) {
    if (line.empty() || line.starts_with("-----")) continue;
    // The lines are searched one by one, so a copy of even a single line of the secret part would
    // be found.
    if (++base64Lines > 2) secrets.push_back(line);
  }
  // At least two key lines have to be on the list beside the passphrase; with none, the search
  // would pass without testing the key.
  ASSERT_GT(secrets.size(), 2u);
  // The steps kept for polling are searched together with the outcome, since a note could carry a
  // secret as well.
  EXPECT_THAT(leaks(e, secrets, json(o).dump() + json(m->progress()).dump()), ::testing::IsEmpty());
}

// ---- An ordinary user on the server ---------------------------------------

TEST(AddServer, AnOrdinaryUserIsAddedWithItsNote) {
  addEnv e;
  ASSERT_TRUE(e.start());
  ASSERT_TRUE(e.addUser("tolmuser", "/bin/sh"));
  std::unique_ptr<addMgr> m = e.mgr();

  addOutcome o = e.add(*m, e.password());
  ASSERT_TRUE(o.OK) << o.Error << " / " << o.Next << " / " << o.Undo;
  for (const addStep& s : o.Steps) EXPECT_EQ(s.State, "ok") << s.Key;
  EXPECT_EQ(step(o, "check").Note, "普通用户 tolmuser");
  EXPECT_THAT(o.Notes,
              ::testing::ElementsAre("这台服务器用的是普通用户 tolmuser，当出口没问题；以后"
                                     "要在服务器上装软件时需要 root 或 sudo 权限。"));

  // The key went to that user's own authorized_keys, made as sshd wants it.
  const fs::path authorized = e.extraUser().authorizedKeys();
  EXPECT_EQ(count(readFile(authorized), "tolmvps:tokyo-box"), 1);
  struct stat st {};
  ASSERT_EQ(::stat(authorized.c_str(), &st), 0);
  // The file must belong to the account: with strict modes, sshd ignores an authorized_keys owned
  // by another ordinary user or writable by others.
  EXPECT_EQ(st.st_uid, e.extraUser().uid());
  EXPECT_EQ(mode(authorized), 0600u);
  EXPECT_EQ(mode(authorized.parent_path()), 0700u);
  // The sshd's usual login account has its own file, which this add must not create.
  EXPECT_FALSE(fs::exists(e.authorizedKeys()));
  EXPECT_THAT(readFile(e.config()), HasSubstr("User tolmuser"));
  // Asks the server who logged in, so a block that names the wrong user can't pass.
  EXPECT_EQ(tolm::testing::run({"/usr/bin/ssh", "-o", "BatchMode=yes", "tokyo-box", "id -un"}).out,
            "tolmuser\n");
  std::optional<addedServer> rec = findAdded(m->paths().Records, "tokyo-box");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->User, "tolmuser");
}

// ---- Faults: each step's failure undoes exactly this run's changes -------

struct faultCase {
  const char* name;
  SshdOptions options;
  std::function<bool(addEnv&)> setUp;  // before the probe
  bool wrongPassword;
  // The key of the step that must fail; the steps before it have to be ok and those after it still
  // waiting.
  const char* failedStep;
  std::string error;  // a prefix of the outcome's error
  // The undo and remote texts are compared in full, because they tell the user exactly what was
  // taken back on each side.
  std::string undo;
  std::string remote;
  std::string next = {};  // checked when not empty
};

const std::string kNothingHere = "这台电脑上没有留下改动。";
const std::string kNothingThere = "服务器上没有做任何改动。";
// Names everything that an add can leave on this computer, so it fits failures that come after the
// block was written. Earlier failures expect a shorter list.
const std::string kAllUndone =
    "已撤掉这台电脑上的改动：~/.ssh/config 里新加的那一段、known_hosts "
    "里新记的指纹、新生成的密钥。";
const std::string kKeyRemoved = "服务器上加的公钥已经删掉，没有留下 Tolmbay 的东西。";

// An account whose login shell refuses to run commands, with keys of its own
// and a configuration beside the block that the add would write.
std::function<bool(addEnv&)> noShell(const std::string& shell) {
  // The shell is captured by value, because the returned function is kept in the case table and
  // runs long after this call.
  return [shell](addEnv& e) {
    return e.addUser("noshell", shell) &&
           e.extraUser().writeAuthorizedKeys(e.sshd.clientPublicKey() + " theirs\n") &&
           writeFile(e.config(), "Host other\n  HostName x\n", 0644) &&
           writeFile(e.knownHosts(), "other ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOld\n");
  };
}
const std::string kNoShellHint =
    "这个用户可能不能登录 shell（例如被设成了 nologin），或者服务器不是 Linux。请换 root "
    "或服务商给的默认用户再试。";

// Files written on Windows: CR LF, no final newline in known_hosts and, with
// `bom`, a byte-order mark (which the system ssh here does not accept).
bool windowsFiles(addEnv& e, const std::string& head, bool bom = false) {
  // With the head "User nobody" the file starts "User nobody\r\n\r\nHost other\r\n", so the head
  // is a global option ahead of every block.
  return writeFile(e.config(),
                   (bom ? "\xEF\xBB\xBF" : "") + head + "\r\n\r\nHost other\r\n  HostName x\r\n") &&
         writeFile(e.knownHosts(), "other ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOld");
}

class AddFault : public ::testing::TestWithParam<faultCase> {};

TEST_P(AddFault, UndoesExactly) {
  const faultCase& c = GetParam();
  addEnv e(c.options);
  ASSERT_TRUE(e.start());
  // Written before the case's own setup, which may make this very file read-only. It also means
  // that the undo must take out one line and leave the file in place.
  ASSERT_TRUE(writeFile(e.authorizedKeys(), e.sshd.clientPublicKey() + " someone\n"));
  // Calling an empty std::function would throw, so cases without a setup skip this.
  if (c.setUp) {
    ASSERT_TRUE(c.setUp(e));
  }
  // Taken after the setup and before the probe, so everything that the probe and the add do is
  // measured against it.
  const fileMap before = e.snapshot();
  std::unique_ptr<addMgr> m = e.mgr();

  const std::string password = c.wrongPassword ? "wrong" : e.password();
  addOutcome o = e.add(*m, password);
  EXPECT_FALSE(o.OK);
  // Only the start is compared, because some messages go on with a reason from the system.
  EXPECT_THAT(o.Error, StartsWith(c.error)) << o.Next;
  if (!c.next.empty()) {
    EXPECT_EQ(o.Next, c.next);
  }
  EXPECT_EQ(o.Undo, c.undo);
  EXPECT_EQ(o.Remote, c.remote);
  bool seenFail = false;
  for (const addStep& s : o.Steps) {
    if (s.Key == c.failedStep) {
      EXPECT_EQ(s.State, "fail");
      seenFail = true;
    } else {
      // Before the failure each step must be ok; after it each must still be "wait", so no later
      // step may have been started.
      EXPECT_EQ(s.State, seenFail ? "wait" : "ok") << s.Key;
    }
  }
  // Catches an outcome that doesn't contain the expected step at all, which the loop alone would
  // let through.
  EXPECT_TRUE(seenFail);
  EXPECT_EQ(e.snapshot(), before);  // keys, backup and server line gone; files byte-identical
  EXPECT_THAT(o.Error + o.Next + o.Undo + o.Remote, ::testing::Not(HasSubstr(e.password())));
  // The record is for finished adds, so a failed first add may not even create the file.
  EXPECT_FALSE(fs::exists(m->paths().Records));
}

// The cases go from the login step to the key login, and the expected undo text grows with them:
// nothing up to the key step, the new key when authorizing fails, then the fingerprint as well,
// and the block once it has been written.
INSTANTIATE_TEST_SUITE_P(
    Steps, AddFault,
    ::testing::Values(
        faultCase{"wrongPassword",
                  {},
                  {},
                  true,
                  "login",
                  "用户名或密码不对",
                  kNothingHere,
                  kNothingThere},
        faultCase{"nologinShell",
                  {},
                  noShell("/usr/sbin/nologin"),
                  false,
                  "check",
                  "登录成功了，但服务器上执行命令失败",
                  kNothingHere,
                  kNothingThere,
                  kNoShellHint},
        faultCase{"falseShell",
                  {},
                  noShell("/bin/false"),
                  false,
                  "check",
                  "登录成功了，但服务器上执行命令失败",
                  kNothingHere,
                  kNothingThere,
                  kNoShellHint},
        faultCase{"forwardingForbidden",
                  {.forwarding = Forwarding::no},
                  {},
                  false,
                  "check",
                  "这台服务器的 SSH 不允许转发，没法当出口用",
                  kNothingHere,
                  kNothingThere},
        faultCase{"unwritableSSHFolder",
                  {},
                  [](addEnv& e) { return e.readOnly(e.ssh()); },
                  false,
                  "key",
                  "生成密钥失败：",
                  kNothingHere,
                  kNothingThere},
        faultCase{"readOnlyAuthorizedKeys",
                  {},
                  [](addEnv& e) { return e.readOnly(e.authorizedKeys()); },
                  false,
                  "authorize",
                  "服务器上的 ~/.ssh/authorized_keys 不能写入",
                  "已撤掉这台电脑上的改动：新生成的密钥。",
                  kNothingThere},
        faultCase{"unwritableConfig",
                  {},
                  [](addEnv& e) {
                    // The files have to be written before the mount, since after it the test
                    // itself could not write the configuration either.
                    return windowsFiles(e, "Compression yes", true) && e.readOnly(e.config());
                  },
                  false,
                  "config",
                  "写不了 ~/.ssh/config：",
                  "已撤掉这台电脑上的改动：known_hosts 里新记的指纹、新生成的密钥。",
                  kKeyRemoved},
        faultCase{"configTheSystemSSHCannotRead",
                  {},
                  [](addEnv& e) { return windowsFiles(e, "Compression yes", true); },
                  false,
                  "config",
                  "系统的 ssh 读不了 ~/.ssh/config",
                  kAllUndone,
                  kKeyRemoved},
        faultCase{"globalUserOverridesTheBlock",
                  {},
                  [](addEnv& e) { return windowsFiles(e, "User nobody"); },
                  false,
                  "config",
                  "~/.ssh/config 里已有的设置盖过了新写的这一段（User 变成了 nobody）",
                  kAllUndone,
                  kKeyRemoved},
        faultCase{"includedHostStarOverridesTheBlock",
                  {},
                  [](addEnv& e) {
                    // ssh reads the included Host * before the new block and keeps the first User
                    // it sees, so "nobody" wins over the block's user.
                    return fs::create_directory(e.ssh() / "conf.d") &&
                           writeFile(e.ssh() / "conf.d" / "all", "Host *\n  User nobody\n") &&
                           writeFile(e.config(), "Include conf.d/*\n\nHost other\n  HostName x\n");
                  },
                  false,
                  "config",
                  "~/.ssh/config 里已有的设置盖过了新写的这一段（User 变成了 nobody）",
                  kAllUndone,
                  kKeyRemoved},
        faultCase{
            "keyLoginFails",
            {},
            [](addEnv& e) { return windowsFiles(e, "PubkeyAcceptedAlgorithms -ssh-ed25519"); },
            false,
            "keylogin",
            "公钥已经放到服务器上，但用密钥登录没有成功",
            kAllUndone,
            kKeyRemoved}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- While an add runs ----------------------------------------------------

TEST(AddServer, OneAtATimeStepsToPollAndAStopUndoes) {
  addEnv e;
  ASSERT_TRUE(e.start());
  ASSERT_TRUE(writeFile(e.config(), "Host other\n  HostName x\n"));
  const fileMap before = e.snapshot();
  std::unique_ptr<addMgr> m = e.mgr();
  // The what-is-my-IP service holds its answer: the add waits in the forward step.
  e.web.inject("/", Reply{.delay = 120s});
  // Both tokens are fetched before the add starts; the second one serves to test a competing add.
  const std::string token = e.probe(*m);
  const std::string other = e.probe(*m);

  // Declared before the future, whose destructor waits for the task. The task uses this signal,
  // the manager and the environment by reference, so they have to outlive it even when an
  // assertion ends the test early.
  stopSignal stop;
  std::future<addOutcome> running = std::async(
      std::launch::async, [&] { return m->add(stop, token, "", true, e.sshd.password(), "", ""); });
  // The request's arrival proves that the add has reached the forward step, without guessing at a
  // sleep.
  ASSERT_TRUE(e.web.waitForRequests("/", 1, 60s));
  EXPECT_TRUE(m->busy());
  // A false answer means that the limit ran out while the add was still going.
  EXPECT_FALSE(m->waitIdle(50ms));
  const auto polled = states(m->progress());
  EXPECT_EQ(polled.at("keylogin"), "ok");
  EXPECT_EQ(polled.at("forward"), "run");

  // Turned away before any step runs, which is why its token is still pending at the end of the
  // test.
  addOutcome second = m->add(stopSignal(), other, "", true, e.sshd.password(), "", "");
  EXPECT_EQ(second.Error, "上一台还在接入中，请稍等");
  EXPECT_TRUE(second.Steps.empty());

  stop.fire();  // the window closes
  // The stop has to cut through the held answer: the service would keep it for 120 s, well past
  // this limit.
  EXPECT_TRUE(m->waitIdle(25s));
  // get() would block without a limit, so the future is checked to be ready first.
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  addOutcome o = running.get();
  EXPECT_FALSE(o.OK);
  EXPECT_EQ(step(o, "forward").State, "fail");
  EXPECT_EQ(o.Undo, kAllUndone);
  EXPECT_EQ(o.Remote, kKeyRemoved);
  // By the forward step the key, the fingerprint and the block were all written, so this covers
  // the longest undo.
  EXPECT_EQ(e.snapshot(), before);
  EXPECT_FALSE(m->busy());
  // The token was used up; the other one still works after the first add.
  EXPECT_EQ(m->add(stopSignal(), token, "", true, "", "", "").Error,
            "等得太久了，请重新点一次「下一步」");
  EXPECT_TRUE(m->pending(other));
}

TEST(AddServer, TokensMustBeFreshAndConfirmed) {
  addEnv e;
  ASSERT_TRUE(e.start());
  // Shared with the lambda, so moving the value here moves the manager's clock too.
  auto now = std::make_shared<addMgr::clock::time_point>(addMgr::clock::now());
  std::unique_ptr<addMgr> m = e.mgr([now] { return *now; });
  const std::string token = e.probe(*m);

  // `confirmed` is false and the host isn't in known_hosts, so the add must stop before it logs in
  // anywhere.
  addOutcome o = m->add(stopSignal(), token, "", false, e.sshd.password(), "", "");
  EXPECT_EQ(o.Error, "请先核对服务器指纹");
  EXPECT_TRUE(o.Steps.empty());
  EXPECT_TRUE(m->progress().empty());  // no step ran

  *now += 16min;
  // Confirmed this time, but the token is now 16 minutes old by the manager's clock and is
  // refused.
  o = m->add(stopSignal(), token, "", true, e.sshd.password(), "", "");
  EXPECT_EQ(o.Error, "等得太久了，请重新点一次「下一步」");
  EXPECT_TRUE(o.Steps.empty());
  EXPECT_FALSE(fs::exists(e.ssh() / "tolmvps_127-0-0-1"));
}

// ---- The split routing's manager and the dialog's actions -----------------

class fakeSplit : public splitHooks {
 public:
  void storeProbe(const std::string& alias, const std::vector<std::string>& ips,
                  const exitPlace& at, std::chrono::system_clock::time_point) override {
    // The manager may call the hooks from its own threads while the test reads the fields, so both
    // sides take the lock.
    std::lock_guard lk(mu);
    stored.push_back(alias + " " + joinStrings(ips, ",") + " " + at.CC + " " + at.City);
  }
  void refreshLines(const stopSignal&) override {
    std::lock_guard lk(mu);
    ++refreshes;
  }
  bool hasPanel() const override { return true; }
  status importSSH(const stopSignal& stop, const std::string& alias, const std::string& name,
                   bool record) override {
    {
      // The lock is given up before the wait below; otherwise the test could not read the fields
      // while the import hangs.
      std::lock_guard lk(mu);
      imported = alias + " " + name + " " + (record ? "record" : "no-record");
    }
    entered.fire();
    // Holds the import open until the test fires `release`, and gives up after 60 s so that a
    // failed test can't hang for good.
    release.waitFor(60s);
    if (stop.stopped()) return error("stopped");
    return {};
  }
  // This signal belongs to the fake and isn't fired in the test, so the import isn't told to stop
  // through it.
  stopSignal managerStop() const override { return own; }

  std::mutex mu;
  std::vector<std::string> stored;
  int refreshes = 0;
  std::string imported;
  stopSignal entered, release, own;
};

TEST(SplitAddMgr, TheHookHandsTheServerOnWithoutWaitingForThePanel) {
  addEnv e;
  ASSERT_TRUE(e.start());
  // Declared before the manager, which keeps using the hooks until it is destroyed.
  fakeSplit split;
  std::unique_ptr<addMgr> m = newSplitAddMgr(split, e.exits);

  json probe = m->asyncServer(stopSignal(), "server-probe",
                              json{{"host", e.sshd.host()},
                                   {"port", e.sshd.port()},
                                   {"user", e.sshd.user()},
                                   {"name", "东京"}}
                                  .dump());
  ASSERT_TRUE(probe["result"].contains("token")) << probe.dump();
  // The token goes from the probe's answer into the add, as the dialog would pass it on.
  json added = m->asyncServer(stopSignal(), "server-add",
                              json{{"token", probe["result"]["token"]},
                                   {"password", e.sshd.password()},
                                   {"name", "东京"},
                                   {"confirmed", true},
                                   {"record", true}}
                                  .dump());
  ASSERT_EQ(added["result"]["ok"], true) << added.dump();
  const std::string alias = added["result"]["alias"];
  EXPECT_EQ(added["result"]["steps"].size(), 7u);
  EXPECT_FALSE(added["result"].contains("notes"));  // the hook gives none
  // The add is over while the panel's import still runs.
  ASSERT_TRUE(split.entered.waitFor(30s));
  {
    std::lock_guard lk(split.mu);
    EXPECT_EQ(split.stored, std::vector<std::string>{alias + " 127.0.0.1 JP Tokyo"});
    // One refresh belongs to the add itself; the second comes after the import and is checked
    // below.
    EXPECT_EQ(split.refreshes, 1);
    EXPECT_EQ(split.imported, alias + " 东京 record");
  }
  split.release.fire();
  m.reset();  // waits for the import's task
  // Read without the lock, because destroying the manager has already waited for its task.
  EXPECT_EQ(split.refreshes, 2);

  // A failed probe answers with the message and its hint.
  std::unique_ptr<addMgr> m2 = newSplitAddMgr(split, e.exits);
  // The address stays the same but nothing listens there any more, so the probe fails on the
  // connection.
  e.sshd.stop();
  json failed = m2->asyncServer(stopSignal(), "server-probe",
                                json{{"host", e.sshd.host()}, {"port", e.sshd.port()}}.dump());
  EXPECT_EQ(failed["result"]["ok"], false);
  EXPECT_THAT(failed["result"]["error"].get<std::string>(), HasSubstr("这个端口没有开 SSH"));
}

}  // namespace
}  // namespace tolm::onboarding
