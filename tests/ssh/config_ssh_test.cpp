// The host list compared with what the real OpenSSH client makes of the same
// configuration (`ssh -G alias`).
//
// ssh takes `~` and the folder of relative Includes from the passwd entry, not
// from $HOME, so each ssh runs in a private mount namespace with the throw-away
// home bind-mounted over the passwd home; HOME points at it for our reader.
// `ssh -G` prints IdentityFile values as written (`~`, `%d`, `${HOME}`
// unexpanded), so the comparison expands those forms the way ssh documents
// them (ssh's HOME is the throw-away home too).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "ssh/config.h"
#include "ssh/testenv.h"

namespace tolm::ssh {
namespace {

using testing::tempHome;
using namespace std::chrono_literals;

struct sshView {
  std::string user, hostname, port, identity;  // identity: the first one ssh lists
};

// Runs `script` under sh in a private mount namespace; $0 is the home folder,
// $1 the alias. Returns the exit status and standard output.
std::pair<int, std::string> inNamespace(const fs::path& home, const std::string& script,
                                        const std::string& alias) {
  auto cmd = platform::hiddenCmd(
      stopSignal().childFor(60s), "/usr/bin/unshare",
      {"--mount", "--propagation", "private", "--", "/bin/sh", "-c", script, home.string(), alias});
  cmd.env = {{"HOME", home.string()}};
  cmd.out = platform::outputTo::captured();
  auto c = platform::start(std::move(cmd));
  if (!c.ok()) return {-1, c.err().message};
  const int rc = c->wait();
  return {rc, c->output()};
}

// Hides the passwd home behind the throw-away one, then asks ssh.
const std::string kSSHG =
    "h=$(getent passwd \"$(id -u)\" | cut -d: -f6) && [ -n \"$h\" ] && "
    "/bin/mount --bind \"$0\" \"$h\" && exec /usr/bin/ssh -G -F \"$0/.ssh/config\" \"$1\"";

std::optional<sshView> sshG(const fs::path& home, const std::string& alias) {
  auto [rc, out] = inNamespace(home, kSSHG, alias);
  if (rc != 0) return std::nullopt;
  std::map<std::string, std::string> firstOf;
  for (const std::string& line : splitOn(out, '\n')) {
    const auto sp = line.find(' ');
    if (sp != std::string::npos) firstOf.emplace(line.substr(0, sp), line.substr(sp + 1));
  }
  return sshView{firstOf["user"], firstOf["hostname"], firstOf["port"], firstOf["identityfile"]};
}

// An IdentityFile as ssh would open it: `~`, `%d` and `${HOME}` are the home folder.
std::string sshIdentity(const fs::path& home, std::string id) {
  if (id == "~" || id.starts_with("~/")) id = home.string() + id.substr(1);
  id = replaceAll(replaceAll(id, "%d", home.string()), "${HOME}", home.string());
  return fs::path(id).lexically_normal().string();
}

// Runs ssh -G where the home folder is the throw-away one.
class sshFixture : public tempHome {
 protected:
  void SetUp() override {
    tempHome::SetUp();
    auto [rc, out] = inNamespace(home(), "exec /bin/true", "");
    if (rc != 0) GTEST_SKIP() << "no private mount namespace here (needs root): " << out;
    // Without a User line ssh uses the local account; our reader uses "root".
    put(".ssh/config", "");
    auto probe = sshG(home(), "probe");
    ASSERT_TRUE(probe.has_value());
    localUser_ = probe->user;
  }

  // Compares one host of loadSSHHosts with ssh's view of its alias.
  void expectSameAsSSH(const sshHost& h) {
    SCOPED_TRACE(h.Alias);
    auto want = sshG(home(), h.Alias);
    ASSERT_TRUE(want.has_value()) << "ssh -G failed";
    // ssh prints the host name in lower case.
    EXPECT_EQ(lowerAscii(h.Hostname), want->hostname);
    EXPECT_EQ(std::to_string(h.Port), want->port);
    // Without a User line ssh says the local account and we say root.
    if (h.User != "root" || want->user != localUser_) {
      EXPECT_EQ(h.User, want->user);
    }
    if (h.Identity.empty()) {
      // With no IdentityFile line ssh lists its default files first.
      EXPECT_THAT(want->identity, ::testing::StartsWith("~/.ssh/id_"));
    } else {
      EXPECT_EQ(h.Identity, sshIdentity(home(), want->identity));
    }
  }

  std::string localUser_;
};

// ---- Hand-written configurations -----------------------------------------

struct compareCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // under the home; ".ssh/config" first
  std::vector<std::string> listed;                         // what loadSSHHosts must list
  std::vector<std::string> notCompared;                    // listed, but deliberately unlike ssh
};

void PrintTo(const compareCase& c, std::ostream* os) {
  *os << c.name;
}

class CompareWithSSH : public sshFixture, public ::testing::WithParamInterface<compareCase> {};

TEST_P(CompareWithSSH, SameAsSSH) {
  const auto& c = GetParam();
  for (const auto& [rel, text] : c.files) put(rel, text);
  const auto hosts = loadSSHHosts(sshFolder() / "config");

  std::vector<std::string> aliases;
  for (const auto& h : hosts) aliases.push_back(h.Alias);
  EXPECT_EQ(aliases, c.listed);

  for (const sshHost& h : hosts) {
    if (std::find(c.notCompared.begin(), c.notCompared.end(), h.Alias) == c.notCompared.end()) {
      expectSameAsSSH(h);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Configs, CompareWithSSH,
    ::testing::Values(compareCase{"DefaultsNegationAndJumps",
                                  {{".ssh/config",
                                    "# Defaults for every host\n"
                                    "User deploy\n"
                                    "IdentityFile ~/.ssh/id_work\n"
                                    "ServerAliveInterval 30\n"
                                    "\n"
                                    "Host web1 web2\n"
                                    "    HostName %h.internal.example.com\n"
                                    "    Port 2201\n"
                                    "\n"
                                    "Host db\n"
                                    "    HostName=10.0.0.5\n"
                                    "    User = postgres\n"
                                    "    Port=5432\n"
                                    "\n"
                                    "Host * !db\n"
                                    "    Port 2022\n"
                                    "    IdentityFile %d/.ssh/id_other\n"
                                    "\n"
                                    "Host bastion\n"
                                    "    HostName bastion.example.com\n"
                                    "    Port 22\n"
                                    "\n"
                                    "Host app\n"
                                    "    HostName 10.0.1.7\n"
                                    "    ProxyJump bastion\n"
                                    "\n"
                                    "Host legacy\n"
                                    "    ProxyCommand nc %h %p\n"}},
                                  {"web1", "web2", "db", "bastion"},
                                  {}},
                      compareCase{"IncludesWithGlobsAndRelativePaths",
                                  {{".ssh/config",
                                    "Include conf.d/*.conf\n"
                                    "Include ~/.ssh/extra/*\n"
                                    "\n"
                                    "Host top\n"
                                    "  HostName top.example.org\n"
                                    "  User \"topuser\"\n"
                                    "  IdentityFile \"~/.ssh/keys/top key\"\n"},
                                   {".ssh/conf.d/10-alpha.conf",
                                    "Host alpha\n"
                                    "  HostName alpha.example.net\n"
                                    "  User alice\n"
                                    "  IdentityFile ~/.ssh/keys/alpha\n"},
                                   {".ssh/conf.d/20-beta.conf",
                                    "Include nested/*.conf\n"
                                    "Host beta beta-alt\n"
                                    "  HostName beta.example.net\n"
                                    "  Port 2200\n"},
                                   {".ssh/conf.d/README", "Host readme\n"},
                                   {".ssh/nested/gamma.conf",
                                    "Host gamma\n"
                                    "  HostName gamma.example.net\n"
                                    "  IdentityFile %d/.ssh/keys/gamma\n"},
                                   {".ssh/extra/dev",
                                    "Host dev-*\n"
                                    "  User developer\n"
                                    "Host dev-box\n"
                                    "  HostName 192.168.56.10\n"
                                    "  Port 2222\n"
                                    "  IdentityFile ${HOME}/.ssh/keys/dev\n"}},
                                  {"alpha", "gamma", "beta", "beta-alt", "dev-box", "top"},
                                  {}},
                      compareCase{
                          "MatchBlocks",
                          {{".ssh/config",
                            "Host m1\n"
                            "  HostName m1.example\n"
                            "Match host nothing.invalid\n"
                            "  User matched\n"
                            "  Port 9999\n"
                            "Host m2\n"
                            "  User m2user\n"
                            "Match user nobody-at-all\n"
                            "  HostName wrong.example\n"
                            "Match originalhost m3\n"
                            "  User frommatch\n"
                            "Host m3 m4\n"
                            "  HostName %h.example\n"}},
                          {"m1", "m2", "m3", "m4"},
                          // ssh applies `Match originalhost m3`; our reader skips Match blocks.
                          {"m3"}},
                      compareCase{"StyleCaseQuotesAndCatchAll",
                                  {{".ssh/config",
                                    "# Personal servers\r\n"
                                    "Host\tpi\r\n"
                                    "\tHOSTNAME\t192.168.1.50\r\n"
                                    "\tuser\tpi\r\n"
                                    "\r\n"
                                    "Host vps vps-backup\r\n"
                                    "  hostname = vps.example.com\r\n"
                                    "  PORT = 40022\r\n"
                                    "  IdentityFile=\"/opt/keys/vps_ed25519\"\r\n"
                                    "  IdentityFile ~/.ssh/id_fallback\r\n"
                                    "\r\n"
                                    "Host router.lan printer.lan nas\r\n"
                                    "  HostName \"%h\"\r\n"
                                    "Host *.lan !printer.lan\r\n"
                                    "  User admin\r\n"
                                    "Host n?s\r\n"
                                    "  Port 5022\r\n"
                                    "Host *\r\n"
                                    "  User fallback\r\n"
                                    "  Port 2222\r\n"}},
                                  {"pi", "vps", "vps-backup", "router.lan", "printer.lan", "nas"},
                                  {}}),
    [](const auto& info) { return info.param.name; });

// ---- Generated configurations ---------------------------------------------
//
// Random files from the part of the syntax where our reader and ssh agree by
// design: lower-case aliases, leading options before any Include or Host,
// Includes at the top whose files start with a Host line, Match blocks that
// match nothing, identity files given with ~/, %d, ${HOME} or absolute.

class generatedConfig {
 public:
  explicit generatedConfig(unsigned seed) : rnd_(seed) {}

  std::vector<std::pair<std::string, std::string>> files() {
    std::vector<std::pair<std::string, std::string>> out;
    std::string top;
    for (int i = pick(3); i > 0; --i) top += option() + "\n";
    if (chance(2)) {
      top += "Include conf.d/*.conf\n";
      for (int i = 1 + pick(2); i > 0; --i) {
        std::string inc;
        for (int b = 1 + pick(2); b > 0; --b) inc += block();
        out.emplace_back(".ssh/conf.d/" + std::to_string(i) + ".conf", inc);
      }
    }
    for (int b = 2 + pick(4); b > 0; --b) top += chance(5) ? matchBlock() : block();
    out.insert(out.begin(), {".ssh/config", top});
    return out;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd_); }
  bool chance(int oneIn) { return pick(oneIn) == 0; }
  template <class T>
  const T& any(const std::vector<T>& v) {
    return v[pick(static_cast<int>(v.size()))];
  }
  std::string n() { return std::to_string(pick(100)); }

  std::string keyword(std::string k) {
    switch (pick(3)) {
      case 0:
        return lowerAscii(k);
      case 1:
        for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return k;
      default:
        return k;
    }
  }

  std::string option() {
    static const std::vector<std::string> seps{" ", "=", " = ", "\t", "  "};
    std::string value;
    std::string key;
    switch (pick(5)) {
      case 0:
        key = "HostName";
        value = any<std::string>({"%h.example.com", "10.0.0." + n(), "host-" + n() + ".example.net",
                                  "\"q" + n() + ".example\""});
        break;
      case 1:
        key = "User";
        value = any<std::string>({"user" + n(), "\"quser" + n() + "\"", "deploy"});
        break;
      case 2:
        key = "Port";
        value = std::to_string(1 + pick(65535));
        break;
      case 3:
        key = "IdentityFile";
        value = any<std::string>({"~/.ssh/id_" + n(), "%d/.ssh/k" + n(), "/opt/keys/k" + n(),
                                  "\"~/.ssh/q " + n() + "\"", "${HOME}/.ssh/h" + n()});
        break;
      default:
        key = any<std::string>({"ServerAliveInterval", "ForwardAgent", "Compression"});
        value = key == "ServerAliveInterval" ? n() : "yes";
        break;
    }
    return any<std::string>({"", "  ", "\t"}) + keyword(key) + any(seps) + value;
  }

  std::string block() {
    static const std::vector<std::string> aliases{"alpha", "beta", "gamma", "web1",
                                                  "web2",  "db",   "cache", "edge"};
    static const std::vector<std::string> globs{"*", "web?", "*a*", "!db", "!web1", "b*", "*.x"};
    std::string line = keyword("Host");
    bool plain = true;
    for (int i = 1 + pick(3); i > 0; --i) {
      const bool glob = chance(3);
      plain = plain && !glob;
      line += " " + (glob ? any(globs) : any(aliases));
    }
    line += "\n";
    for (int i = pick(5); i > 0; --i) line += option() + "\n";
    // A jump only on named hosts, so that most hosts stay listed.
    if (plain && chance(6)) line += "  ProxyJump gw.example\n";
    return line;
  }

  std::string matchBlock() {
    std::string s = any<std::string>({"Match host nothing.invalid\n", "Match user nobody-at-all\n",
                                      "Match originalhost nothing.invalid\n"});
    for (int i = 1 + pick(3); i > 0; --i) s += option() + "\n";
    return s;
  }

  std::mt19937 rnd_;
};

class GeneratedWithSSH : public sshFixture, public ::testing::WithParamInterface<unsigned> {};

TEST_P(GeneratedWithSSH, SameAsSSH) {
  generatedConfig gen(GetParam());
  const auto files = gen.files();
  for (const auto& [rel, text] : files) put(rel, text);
  const auto hosts = loadSSHHosts(sshFolder() / "config");
  RecordProperty("hosts", static_cast<int>(hosts.size()));
  for (const sshHost& h : hosts) expectSameAsSSH(h);
  if (HasFailure()) {
    for (const auto& [rel, text] : files) ADD_FAILURE() << rel << ":\n" << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedWithSSH, ::testing::Range(1u, 25u));

}  // namespace
}  // namespace tolm::ssh
