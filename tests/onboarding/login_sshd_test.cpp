// Probe, login, remote scripts and the key login against a real sshd, in the
// test's private namespace with a throw-away home over the login user's home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "base/text.h"
#include "fixtures/process.h"
#include "fixtures/scoped_env.h"
#include "fixtures/sshd_server.h"
#include "onboarding/addmgr.h"
#include "onboarding/hostblock.h"
#include "onboarding/keypair.h"
#include "onboarding/login.h"
#include "onboarding/remote.h"
#include "onboarding/userfiles.h"
#include "onboarding/userr.h"
#include "ssh/knownhosts.h"

namespace tolm::onboarding {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using tolm::testing::readFile;
using tolm::testing::ScopedEnv;
using tolm::testing::SshdOptions;
using tolm::testing::SshdServer;
using tolm::testing::TempDir;
using tolm::testing::writeFile;

// Waits up to `bound` for `done` to hold.
template <class F>
bool eventually(F done, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

ssh::sshPubKey keyOf(const std::string& publicLine) {
  result<ssh::sshPubKey> k = ssh::parseAuthorizedKey(publicLine);
  // An ASSERT cannot be used in a function that returns a value, so a bad line is recorded as a
  // failure and an empty key goes back to the caller.
  EXPECT_TRUE(k.ok()) << publicLine;
  return k.ok() ? *k : ssh::sshPubKey{};
}

// One sshd, with HOME on its throw-away home and the data folder in a temp dir.
class WithSshd {
 public:
  explicit WithSshd(SshdOptions o = {}) : sshd(std::move(o)) {}
  ::testing::AssertionResult start() {
    ::testing::AssertionResult r = sshd.start();
    // HOME moves only after sshd has started, since it points to the server's home. Code that asks
    // for default paths must therefore run after `start()`.
    if (r) home_.emplace("HOME", sshd.home().string());
    return r;
  }
  srvProbeIn in() const { return {sshd.host(), sshd.port(), sshd.user(), ""}; }
  // Builds by hand the entry a probe would leave, so login tests can pin any key, even a wrong
  // one, without a first connection. `algos` stays empty, which keeps the default order of host
  // keys.
  pendingSrv pending(const ssh::sshPubKey& key) const {
    pendingSrv p;
    p.in = in();
    p.key = key;
    return p;
  }
  pendingSrv pending() const { return pending(keyOf(sshd.hostKey().publicLine)); }
  fs::path ssh() const { return sshd.home() / ".ssh"; }
  // The paths are worked out on each call, so a manager made before `start()` would not get the
  // throw-away HOME. An empty `now` leaves the clock to the manager.
  addMgr mgr(std::function<addMgr::clock::time_point()> now = {}) const {
    return addMgr({defaultAddPaths(), {}, std::move(now)});
  }

  // Declared first, so destroyed last: the server outlives the environment setting that refers to
  // its home.
  SshdServer sshd;

 private:
  TempDir data_{"tolm-data-"};
  ScopedEnv dataEnv_{"LOCALAPPDATA", data_.path().string()};
  std::optional<ScopedEnv> home_;
};

TEST(FetchHostKey, GivesTheHostKeyAndNeverAuthenticates) {
  WithSshd s;
  ASSERT_TRUE(s.start());
  // libssh must not read the user's config: this would leave no common algorithm.
  ASSERT_TRUE(writeFile(s.ssh() / "config", "HostKeyAlgorithms ecdsa-sha2-nistp256\n"));

  result<hostKeySeen> seen = fetchHostKey(stopSignal(), s.in(), {});
  ASSERT_TRUE(seen.ok()) << seen.err().message;
  EXPECT_EQ(ssh::fingerprintSHA256(seen->key), s.sshd.hostKey().fingerprint);
  EXPECT_EQ(seen->remoteAddr, "127.0.0.1:" + std::to_string(s.sshd.port()));

  // The words below can only be ruled out once the server has logged the end of the connection; an
  // earlier look could pass for lack of entries.
  ASSERT_TRUE(eventually([&] {
    const std::string log = s.sshd.log();
    return log.find("Disconnected from") != std::string::npos ||
           log.find("Connection closed by") != std::string::npos;
  })) << s.sshd.log();
  const std::string log = s.sshd.log();
  for (const char* word :
       {"authenticating user", "Accepted", "Failed", "Postponed", "Invalid user"}) {
    EXPECT_THAT(log, Not(HasSubstr(word)));
  }
}

TEST(FetchHostKey, AsksForTheGivenAlgorithms) {
  WithSshd s({.extraHostKeyTypes = {"rsa", "ecdsa"}});
  ASSERT_TRUE(s.start());
  for (const auto& hk : s.sshd.hostKeys()) {
    std::vector<std::string> algos{hk.type};
    // An RSA host key has the type ssh-rsa but is asked for by its signature algorithms,
    // rsa-sha2-512 and rsa-sha2-256. For the other types here the key type is also the algorithm's
    // name.
    if (hk.type == "ssh-rsa") algos = {"rsa-sha2-512", "rsa-sha2-256"};
    result<hostKeySeen> seen = fetchHostKey(stopSignal(), s.in(), algos);
    ASSERT_TRUE(seen.ok()) << hk.type << ": " << seen.err().message;
    EXPECT_EQ(ssh::fingerprintSHA256(seen->key), hk.fingerprint) << hk.type;
  }
}

TEST(FetchHostKey, RefusedPortAndClosedConnection) {
  WithSshd s;
  ASSERT_TRUE(s.start());
  s.sshd.stop();
  result<hostKeySeen> seen = fetchHostKey(stopSignal(), s.in(), {});
  ASSERT_FALSE(seen.ok());
  EXPECT_EQ(seen.err().message,
            "连不上 127.0.0.1:" + std::to_string(s.sshd.port()) + "：这个端口没有开 SSH");
  EXPECT_NE(asUserErr(seen.err()), nullptr);

  // A stop before the start shows as the time-out row.
  stopSignal stopped;
  stopped.fire();
  seen = fetchHostKey(stopped, s.in(), {});
  ASSERT_FALSE(seen.ok());
  EXPECT_THAT(seen.err().message, HasSubstr("等了很久没有回应"));
}

TEST(Probe, NewKnownAndExisting) {
  WithSshd s;
  ASSERT_TRUE(s.start());
  addMgr m = s.mgr();
  result<json> a = m.probe(stopSignal(), " " + s.sshd.host() + " ", s.sshd.port(), "", "  Box ");
  ASSERT_TRUE(a.ok()) << a.err().message;
  EXPECT_TRUE(isLowerHex((*a)["token"].get<std::string>(), 16));
  EXPECT_EQ((*a)["fingerprint"], s.sshd.hostKey().fingerprint);
  EXPECT_EQ((*a)["key_type"], "ED25519");
  EXPECT_EQ((*a)["known"], false);
  EXPECT_EQ((*a)["existing"], "");
  EXPECT_EQ((*a)["host"], "127.0.0.1");
  EXPECT_EQ((*a)["user"], "root");
  std::optional<pendingSrv> p = m.pending((*a)["token"]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->in.Name, "Box");
  EXPECT_TRUE(p->algos.empty());

  const ssh::sshPubKey key = keyOf(s.sshd.hostKey().publicLine);
  // Recording this host key and adding a block with the same address and port turns the next
  // answer from new to known, and the block's alias comes back as `existing`. The block has no
  // User line and still matches root.
  ASSERT_TRUE(
      appendLine(m.paths().KnownHosts, ssh::knownHostsLine("127.0.0.1", s.sshd.port(), key)).ok());
  ASSERT_TRUE(writeFile(m.paths().Config, "Host mine\n  HostName 127.0.0.1\n  Port " +
                                              std::to_string(s.sshd.port()) + "\n"));
  result<json> b = m.probe(stopSignal(), s.sshd.host(), s.sshd.port(), "root", "");
  ASSERT_TRUE(b.ok()) << b.err().message;
  EXPECT_EQ((*b)["known"], true);
  EXPECT_EQ((*b)["existing"], "mine");
  EXPECT_NE((*b)["token"], (*a)["token"]);
  EXPECT_TRUE(m.pending((*a)["token"]));  // two independent tokens
}

TEST(Probe, ChangedKeyOfTheSameTypeStops) {
  WithSshd s;
  ASSERT_TRUE(s.start());
  addMgr m = s.mgr();
  // Recorded: another ed25519 key (the client's, for want of one).
  const std::string name = ssh::knownHostsName("127.0.0.1", s.sshd.port());
  ASSERT_TRUE(writeFile(m.paths().KnownHosts, name + " " + s.sshd.clientPublicKey() + "\n"));
  result<json> r = m.probe(stopSignal(), s.sshd.host(), s.sshd.port(), "root", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().message, "这台服务器的指纹和以前记录的不一样，已停止");
  EXPECT_EQ(
      r.err().hint,
      "可能是服务器重装过系统，也可能连到了别人冒充的机器。请在服务商面板里核对指纹；确认没问题"
      "后，在 /root/.ssh/known_hosts 里删掉 [127.0.0.1]:" +
          std::to_string(s.sshd.port()) + " 对应的那一行，再来添加。");
}

TEST(Probe, RecordedKeyOfAnotherTypeIsAskedForAgain) {
  WithSshd s({.extraHostKeyTypes = {"rsa"}});
  ASSERT_TRUE(s.start());
  addMgr m = s.mgr();
  // Index 0 is the default ed25519 key and the extra types follow, so 1 is the RSA key; the next
  // check guards that order.
  const auto& rsa = s.sshd.hostKeys().at(1);
  ASSERT_EQ(rsa.type, "ssh-rsa");
  ASSERT_TRUE(appendLine(m.paths().KnownHosts,
                         ssh::knownHostsLine("127.0.0.1", s.sshd.port(), keyOf(rsa.publicLine)))
                  .ok());
  // By default the server shows its ed25519 key, which can neither confirm nor contradict an RSA
  // key on record. The probe must therefore end with the RSA key and report it as known.
  result<json> r = m.probe(stopSignal(), s.sshd.host(), s.sshd.port(), "root", "");
  ASSERT_TRUE(r.ok()) << r.err().message;
  EXPECT_EQ((*r)["known"], true);
  EXPECT_EQ((*r)["key_type"], "RSA");
  EXPECT_EQ((*r)["fingerprint"], rsa.fingerprint);
  std::optional<pendingSrv> p = m.pending((*r)["token"]);
  ASSERT_TRUE(p);
  // The algorithms are stored with the entry so that the later login can ask for the same key;
  // with the default order the server would show ed25519 and the pin would not match.
  EXPECT_EQ(p->algos, (std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}));
}

TEST(Probe, PendingServersExpireAfterFifteenMinutes) {
  WithSshd s;
  ASSERT_TRUE(s.start());
  auto now = std::make_shared<addMgr::clock::time_point>(addMgr::clock::now());
  addMgr m = s.mgr([now] { return *now; });
  result<json> a = m.probe(stopSignal(), s.sshd.host(), s.sshd.port(), "root", "");
  ASSERT_TRUE(a.ok());
  *now += 14min;
  EXPECT_TRUE(m.pending((*a)["token"]));
  *now += 2min;
  EXPECT_FALSE(m.pending((*a)["token"]));
  // A new probe also throws expired entries out, so turning the clock back afterwards cannot
  // revive the first token.
  result<json> b = m.probe(stopSignal(), s.sshd.host(), s.sshd.port(), "root", "");
  ASSERT_TRUE(b.ok());
  *now -= 16min;  // even with the clock back, the old entry was dropped by the probe
  EXPECT_FALSE(m.pending((*a)["token"]));
  m.dropPending((*b)["token"]);
  EXPECT_FALSE(m.pending((*b)["token"]));
}

TEST(Probe, InputErrorsComeFirst) {
  WithSshd s;
  ASSERT_TRUE(s.start());
  // A URL is no valid address, and the error speaks of its format instead of a failed connection:
  // the input is judged before dialing.
  result<json> r = s.mgr().probe(stopSignal(), "http://x", 22, "root", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().message, "IP 地址的格式不对");
}

// ---- dialOnce ----------------------------------------------------------

enum class cred { password, wrongPassword, key, encryptedKey, encryptedKeyNoPass, strangeKey };

struct dialCase {
  const char* name;
  SshdOptions options;
  cred how;
  bool wrongPin;
  std::string msg;  // empty: the login works
};

class DialOnce : public ::testing::TestWithParam<dialCase> {};

// Each case gives dialOnce one kind of credential and leaves the other strings empty. An empty
// `msg` demands a working login; otherwise the message must match exactly and the error must be
// one meant for the user.
TEST_P(DialOnce, LogsInOrExplains) {
  const dialCase& c = GetParam();
  WithSshd s(c.options);
  ASSERT_TRUE(s.start());
  std::string password, keyText, passphrase;
  switch (c.how) {
    case cred::password:
      password = s.sshd.password();
      break;
    case cred::wrongPassword:
      password = "wrong-" + s.sshd.password();
      break;
    case cred::key:
      keyText = readFile(s.sshd.clientKey());
      break;
    case cred::encryptedKey:
      keyText = readFile(s.sshd.encryptedKey());
      passphrase = SshdServer::encryptedKeyPassphrase();
      break;
    case cred::encryptedKeyNoPass:
      keyText = readFile(s.sshd.encryptedKey());
      break;
    case cred::strangeKey: {
      // A fresh pair that is in no authorized_keys: the key is well formed, so the refusal has to
      // come from the server.
      result<keyPair> k = newKeyPair((s.sshd.home() / "other").string(), "x");
      ASSERT_TRUE(k.ok());
      keyText = readFile(k->path);
      break;
    }
  }
  const pendingSrv p = c.wrongPin ? s.pending(keyOf(s.sshd.clientPublicKey())) : s.pending();
  result<std::unique_ptr<sshConn>> conn = dialOnce(stopSignal(), p, password, keyText, passphrase);
  if (c.msg.empty()) {
    ASSERT_TRUE(conn.ok()) << conn.err().message;
    result<std::map<std::string, std::string>> m = remoteCheck(stopSignal(), **conn);
    ASSERT_TRUE(m.ok()) << m.err().message;
    EXPECT_EQ((*m)["user"], "root");
    EXPECT_EQ((*m)["uid"], "0");
    return;
  }
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.err().message, c.msg);
  EXPECT_NE(asUserErr(conn.err()), nullptr);
  // The wrong password is `wrong-` plus the real one, so this search also catches an error text
  // that repeats what was typed.
  const std::string secret = s.sshd.password();
  EXPECT_THAT(conn.err().message + conn.err().hint, Not(HasSubstr(secret)));
  if (c.msg == "用户名或密码不对") {
    EXPECT_THAT(conn.err().hint, HasSubstr("PermitRootLogin"));  // the user is root
  }
}

const SshdOptions kPassword{};
const SshdOptions kKbdOnly{.passwordAuthentication = false, .kbdInteractiveAuthentication = true};
const SshdOptions kKeysOnly{.passwordAuthentication = false};
const SshdOptions kEncrypted{.encryptedClientKey = true};

// In both wrongPinnedKey cases the credential is right, so only the host key check can be what
// ends the login.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialOnce,
    ::testing::Values(
        dialCase{"password", kPassword, cred::password, false, ""},
        dialCase{"wrongPassword", kPassword, cred::wrongPassword, false, "用户名或密码不对"},
        dialCase{"keyboardInteractive", kKbdOnly, cred::password, false, ""},
        dialCase{"keyboardInteractiveWrong", kKbdOnly, cred::wrongPassword, false,
                 "用户名或密码不对"},
        dialCase{"key", kKeysOnly, cred::key, false, ""},
        dialCase{"encryptedKey", kEncrypted, cred::encryptedKey, false, ""},
        dialCase{"encryptedKeyWithoutPassphrase", kEncrypted, cred::encryptedKeyNoPass, false,
                 "这把私钥有密码，请填私钥密码"},
        dialCase{"keyNotAuthorized", kPassword, cred::strangeKey, false, "服务器不接受这把私钥"},
        dialCase{"passwordToKeysOnlyServer", kKeysOnly, cred::password, false,
                 "这台服务器不允许用密码登录"},
        dialCase{"wrongPinnedKey", kPassword, cred::password, true,
                 "服务器的指纹在核对之后变了，已停止"},
        dialCase{"wrongPinnedKeyWithKey", kKeysOnly, cred::key, true,
                 "服务器的指纹在核对之后变了，已停止"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DialOnce, PinnedAlgorithmsPickTheConfirmedKey) {
  WithSshd s({.extraHostKeyTypes = {"ecdsa"}});
  ASSERT_TRUE(s.start());
  const auto& ecdsa = s.sshd.hostKeys().at(1);
  pendingSrv p = s.pending(keyOf(ecdsa.publicLine));
  // With the default order the server shows its ed25519 key: not the confirmed one.
  EXPECT_FALSE(dialOnce(stopSignal(), p, s.sshd.password(), "", "").ok());
  // Asking for only the confirmed key's type makes the server show that key, and the pin matches.
  p.algos = {ecdsa.type};
  EXPECT_TRUE(dialOnce(stopSignal(), p, s.sshd.password(), "", "").ok());
}

// ---- Remote scripts and the key login ----------------------------------

class Remote : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: it sets HOME, which `configure` and the managers rely on. The password
    // connection opened next stays up for the test, so scripts can run before any new key is
    // accepted.
    ASSERT_TRUE(s_.start());
    result<std::unique_ptr<sshConn>> c =
        dialOnce(stopSignal(), s_.pending(), s_.sshd.password(), "", "");
    ASSERT_TRUE(c.ok()) << c.err().message;
    conn_ = std::move(*c);
  }
  // Writes the host block and the known_hosts line for `alias` and key `path`.
  void configure(const std::string& alias, const std::string& path) {
    const addPaths p = defaultAddPaths();
    ASSERT_TRUE(writeInPlace(p.Config, hostBlock(alias, s_.sshd.host(), s_.sshd.port(),
                                                 s_.sshd.user(), path, std::time(nullptr)))
                    .ok());
    ASSERT_TRUE(appendLine(p.KnownHosts, ssh::knownHostsLine(s_.sshd.host(), s_.sshd.port(),
                                                        keyOf(s_.sshd.hostKey().publicLine)))
                    .ok());
  }
  fs::path authorizedKeys() const { return s_.ssh() / "authorized_keys"; }

  WithSshd s_;
  std::unique_ptr<sshConn> conn_;
};

TEST_F(Remote, RunFeedsTheScriptToShAndKeepsOutput) {
  remoteOutput r = remoteRun(stopSignal(), *conn_, "echo TV_A=1\necho oops >&2\necho TV_END=1\n");
  ASSERT_TRUE(r.err.ok()) << r.err.err().message;
  EXPECT_THAT(r.out, HasSubstr("oops"));
  // A marker is a line like TV_A=1: the prefix goes and the name becomes lower case, which gives a
  // = 1. Other lines, such as oops, are skipped.
  EXPECT_EQ(markers(r.out), (std::map<std::string, std::string>{{"a", "1"}, {"end", "1"}}));

  // A non-zero exit is an error, but what the script printed before it stays readable, so a caller
  // can still learn how far it got.
  r = remoteRun(stopSignal(), *conn_, "echo TV_B=2\nexit 3\n");
  ASSERT_FALSE(r.err.ok());
  EXPECT_THAT(r.err.err().message, HasSubstr("status 3"));
  EXPECT_EQ(markers(r.out)["b"], "2");

  // A big script and output pass whole; the output keeps its last 2000 bytes.
  std::string big;
  for (int i = 0; i < 500; ++i) big += "echo line-" + std::to_string(i) + "\n";
  r = remoteRun(stopSignal(), *conn_, big + "echo TV_END=1\n");
  ASSERT_TRUE(r.err.ok());
  EXPECT_THAT(r.out, HasSubstr("line-499"));
  EXPECT_EQ(markers(r.out)["end"], "1");
}

TEST_F(Remote, StopClosesTheSessionButNotTheConnection) {
  // This child signal fires by itself after 300 ms, long before the sleep is over, so the script
  // never reaches its end marker. A missing end marker is the sign of a script that was cut off.
  const stopSignal stop = stopSignal().childFor(300ms);
  remoteOutput r = remoteRun(stop, *conn_, "echo TV_A=1\nsleep 60\necho TV_END=1\n");
  ASSERT_FALSE(r.err.ok());
  EXPECT_EQ(r.err.err().message, "服务器长时间没有回应");
  EXPECT_EQ(markers(r.out).count("end"), 0u);
  // The undo still has the connection.
  EXPECT_TRUE(remoteCheck(stopSignal(), *conn_).ok());
}

TEST_F(Remote, AuthorizeThenKeyLoginThenRemoveExactly) {
  const std::string other = s_.sshd.clientPublicKey() + " someone\n";
  // Another key is in the file first, so the add finds folder and file in place, and the removal
  // has to keep them and that line.
  ASSERT_TRUE(writeFile(authorizedKeys(), other));
  result<keyPair> k = newKeyPair(s_.ssh().string(), "box");
  ASSERT_TRUE(k.ok());
  configure("box", k->path);
  addMgr m = s_.mgr();

  // The key and the config exist but the server does not know the key yet. This failure shows that
  // the later success comes from the authorize step.
  status before = m.keyLogin(stopSignal(), "box");
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.err().message, "公钥已经放到服务器上，但用密钥登录没有成功");

  const std::string part = ssh::authorizedForm(k->pub);
  authorizeOutcome a = authorizeKey(stopSignal(), *conn_, part + " tolmvps:box");
  ASSERT_TRUE(a.err.ok()) << a.err.err().message;
  EXPECT_TRUE(a.made.added);
  EXPECT_FALSE(a.made.madeDir || a.made.madeFile);
  EXPECT_EQ(readFile(authorizedKeys()), other + part + " tolmvps:box\n");
  EXPECT_TRUE(m.keyLogin(stopSignal(), "box").ok());

  // Authorizing again changes nothing.
  authorizeOutcome again = authorizeKey(stopSignal(), *conn_, part + " tolmvps:box");
  ASSERT_TRUE(again.err.ok());
  EXPECT_FALSE(again.made.touched());

  // The removal gets the record of the first add, because the second one touched nothing and its
  // record has nothing to undo. The line is looked up by key type and data, without the comment.
  remoteOutput r = remoteRun(stopSignal(), *conn_, removeKeyScript(part, a.made));
  EXPECT_EQ(markers(r.out)["clean"], "1");
  EXPECT_EQ(readFile(authorizedKeys()), other);
  EXPECT_FALSE(m.keyLogin(stopSignal(), "box").ok());
}

// This process's mapped address space in bytes, 0 when unknown.
rlim_t addressSpaceInUse() {
  // The kernel gives VmSize in kB: the 7 skips the label `VmSize:`, strtoull passes over the
  // blanks, and 1024 turns the number into bytes.
  const std::string status = readFile("/proc/self/status");
  const std::size_t at = status.find("VmSize:");
  if (at == std::string::npos) return 0;
  return static_cast<rlim_t>(std::strtoull(status.c_str() + at + 7, nullptr, 10)) * 1024;
}

// A server that floods the key login's output cannot make the program hold
// it: with room for only half the flood left in the address space, the login
// still ends, and ends as a success.
TEST_F(Remote, KeyLoginKeepsOnlyTheEndOfAFlood) {
  result<keyPair> k = newKeyPair(s_.ssh().string(), "box");
  ASSERT_TRUE(k.ok());
  configure("box", k->path);
  const std::string part = ssh::authorizedForm(k->pub);
  ASSERT_TRUE(authorizeKey(stopSignal(), *conn_, part + " tolmvps:box").err.ok());
  // sshd runs ~/.ssh/rc before the command, its output on the session's.
  constexpr rlim_t kFlood = rlim_t{1} << 29;
  // 2^29 bytes is 512 MiB, sent ahead of anything the login command prints.
  ASSERT_TRUE(writeFile(s_.ssh() / "rc", "head -c " + std::to_string(kFlood) + " /dev/zero\n"));
  addMgr m = s_.mgr();

  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &was), 0);
  const rlim_t inUse = addressSpaceInUse();
  ASSERT_GT(inUse, 0u);
  rlimit squeezed = was;
  // Leaves 256 MiB of room, so an attempt to store the whole flood would run out of memory. Only
  // the soft limit drops, as an unprivileged process could not raise a lowered hard limit again.
  squeezed.rlim_cur = inUse + kFlood / 2;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &squeezed), 0);
  const status st = m.keyLogin(stopSignal(), "box");
  // The old limit returns before the result is checked, since a failing ASSERT leaves the test at
  // once and later tests in this process would keep the small limit.
  ASSERT_EQ(setrlimit(RLIMIT_AS, &was), 0);
  EXPECT_TRUE(st.ok()) << st.err().message;
}

// The server's sh is each of the shells found as /bin/sh (RHEL's is bash),
// put there for this namespace only. A taken temporary name leaves the file
// exactly as it is and says so; once it is free the file comes back byte for
// byte, without the line feed the add put before its line.
TEST_F(Remote, RemovalUnderEachServerShell) {
  // /bin/sh is often a link; resolving it gives the real file to mount over and to compare each
  // shell with.
  const fs::path sh = fs::canonical("/bin/sh");
  // There is no line feed at the end, so the add has to put one in front of its line and record it
  // as `addedNewline`.
  const std::string before = s_.sshd.clientPublicKey() + " someone\nssh-rsa AAAAB3Other last";
  for (const char* shell : {"/usr/bin/bash", "/usr/bin/busybox", "/usr/bin/dash"}) {
    SCOPED_TRACE(shell);
    const bool swap = fs::canonical(shell) != sh;
    if (swap) {
      ASSERT_TRUE(tolm::testing::run({"/usr/bin/mount", "--bind", shell, sh.string()}).ok());
    }
    // The script's sh is that shell: the shell itself opens its /proc/self/exe.
    struct stat program {};
    ASSERT_EQ(::stat(shell, &program), 0);
    const remoteOutput which =
        remoteRun(stopSignal(), *conn_, "echo \"TV_INODE=$(stat -L -c %i - < /proc/self/exe)\"\n");
    // Equal inode numbers show that the mounted shell really runs the scripts; without this check
    // all three rounds could silently use the same one.
    EXPECT_EQ(markers(which.out)["inode"], std::to_string(program.st_ino)) << which.out;
    ASSERT_TRUE(writeFile(authorizedKeys(), before));
    result<keyPair> k = newKeyPair(s_.ssh().string(), "box");
    ASSERT_TRUE(k.ok());
    const std::string part = ssh::authorizedForm(k->pub);
    authorizeOutcome a = authorizeKey(stopSignal(), *conn_, part + " tolmvps:box");
    EXPECT_TRUE(a.err.ok());
    EXPECT_TRUE(a.made.added && a.made.addedNewline);
    const std::string added = readFile(authorizedKeys());
    EXPECT_EQ(added, before + "\n" + part + " tolmvps:box\n");

    const fs::path temp = authorizedKeys().string() + ".tolmvps-tmp";
    // A plain file cannot be written under a name that a folder holds, so the removal cannot make
    // its temporary copy.
    fs::create_directory(temp);
    remoteOutput r = remoteRun(stopSignal(), *conn_, removeKeyScript(part, a.made));
    EXPECT_EQ(markers(r.out)["left"], "1");
    EXPECT_EQ(readFile(authorizedKeys()), added);
    fs::remove(temp);
    r = remoteRun(stopSignal(), *conn_, removeKeyScript(part, a.made));
    EXPECT_EQ(markers(r.out)["clean"], "1");
    EXPECT_EQ(readFile(authorizedKeys()), before);

    if (swap) {
      ASSERT_TRUE(tolm::testing::run({"/usr/bin/umount", sh.string()}).ok());
    }
    // Either leftover file would count as a taken name and give the next round's pair a random
    // suffix.
    fs::remove(k->path);
    fs::remove(k->path + ".pub");
  }
}

TEST_F(Remote, AuthorizeMakesTheFileAndRemovalDeletesIt) {
  ASSERT_FALSE(fs::exists(authorizedKeys()));
  result<keyPair> k = newKeyPair(s_.ssh().string(), "box");
  ASSERT_TRUE(k.ok());
  const std::string part = ssh::authorizedForm(k->pub);
  authorizeOutcome a = authorizeKey(stopSignal(), *conn_, part + " tolmvps:box");
  ASSERT_TRUE(a.err.ok());
  EXPECT_TRUE(a.made.added && a.made.madeFile && !a.made.madeDir);
  remoteOutput r = remoteRun(stopSignal(), *conn_, removeKeyScript(part, a.made));
  EXPECT_EQ(markers(r.out)["clean"], "1");
  EXPECT_FALSE(fs::exists(authorizedKeys()));
  EXPECT_TRUE(fs::exists(s_.ssh()));  // the folder was there before
}

TEST_F(Remote, ReadOnlyAuthorizedKeysIsReported) {
  ASSERT_TRUE(writeFile(authorizedKeys(), "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOld old\n"));
  const std::string file = authorizedKeys().string();
  // Root ignores modes; a read-only bind mount binds it too (this namespace only).
  ASSERT_TRUE(tolm::testing::run({"/usr/bin/mount", "--bind", file, file}).ok());
  // The kernel ignores the read-only flag when a bind mount is first made, so it takes this second
  // step.
  ASSERT_TRUE(tolm::testing::run({"/usr/bin/mount", "-o", "remount,bind,ro", file}).ok());
  result<keyPair> k = newKeyPair(s_.ssh().string(), "box");
  ASSERT_TRUE(k.ok());
  authorizeOutcome a = authorizeKey(stopSignal(), *conn_, ssh::authorizedForm(k->pub) + " tolmvps:box");
  // Unmounted before the checks, so that a failing ASSERT cannot leave the mount behind.
  tolm::testing::run({"/usr/bin/umount", file});
  ASSERT_FALSE(a.err.ok());
  EXPECT_EQ(a.err.err().message, "服务器上的 ~/.ssh/authorized_keys 不能写入");
  EXPECT_FALSE(a.made.touched());
}

TEST_F(Remote, KeyLoginWithoutAnSSHClient) {
  // The second member looks up the ssh program. Here it fails, and its message must reach the user
  // as the hint.
  addMgr m({defaultAddPaths(), [] { return result<std::string>(error("没有找到 ssh 命令")); }, {}});
  status st = m.keyLogin(stopSignal(), "box");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.err().message, "这台电脑上没有 SSH 客户端");
  EXPECT_EQ(st.err().hint, "没有找到 ssh 命令");
}

TEST_F(Remote, KeyLoginExplainsAnUnreachableAlias) {
  configure("box", (s_.ssh() / "none").string());
  s_.sshd.stop();
  status st = s_.mgr().keyLogin(stopSignal(), "box");
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.err().message, HasSubstr("用密钥登录失败："));
}

// Every way out of a login leaves no descriptor behind.
TEST(Connections, AreClosedOnEveryWayOut) {
  WithSshd s;
  ASSERT_TRUE(s.start());
  auto open = [] {
    // The iterator's own descriptor is in every count, so it cancels out when two counts are
    // compared.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = open();
  EXPECT_TRUE(fetchHostKey(stopSignal(), s.in(), {}).ok());
  EXPECT_TRUE(dialOnce(stopSignal(), s.pending(), s.sshd.password(), "", "").ok());
  EXPECT_FALSE(dialOnce(stopSignal(), s.pending(), "wrong", "", "").ok());
  EXPECT_FALSE(
      dialOnce(stopSignal(), s.pending(keyOf(s.sshd.clientPublicKey())), s.sshd.password(), "", "")
          .ok());
  EXPECT_EQ(open(), before);
  s.sshd.stop();
  // A new baseline, since stopping sshd may itself close descriptors of this process.
  const auto stopped = open();
  EXPECT_FALSE(fetchHostKey(stopSignal(), s.in(), {}).ok());
  EXPECT_EQ(open(), stopped);
}

}  // namespace
}  // namespace tolm::onboarding
