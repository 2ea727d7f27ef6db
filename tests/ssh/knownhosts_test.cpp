#include "ssh/knownhosts.h"

#include <gtest/gtest.h>

#include "fixtures/process.h"
#include "fixtures/temp_dir.h"

namespace tolm::ssh {
namespace {

using tolm::testing::TempDir;
using tolm::testing::writeFile;

sshPubKey fakeKey(const std::string& type, char fill) {
  std::string blob;
  putSSHString(blob, type);
  putSSHString(blob, std::string(32, fill));
  return {type, blob};
}

const sshPubKey kA = fakeKey("ssh-ed25519", 'a');
const sshPubKey kB = fakeKey("ssh-ed25519", 'b');
const sshPubKey kR = fakeKey("ssh-rsa", 'r');
const sshPubKey kE = fakeKey("ecdsa-sha2-nistp256", 'e');

std::string form(const sshPubKey& k) {
  return authorizedForm(k);
}

TEST(KnownHostsLine, NamesTheHostAsOpenSSHDoes) {
  EXPECT_EQ(knownHostsLine("203.0.113.10", 22, kA), "203.0.113.10 " + form(kA));
  EXPECT_EQ(knownHostsLine("203.0.113.10", 2222, kA), "[203.0.113.10]:2222 " + form(kA));
  EXPECT_EQ(knownHostsLine("2001:db8::1", 22, kA), "2001:db8::1 " + form(kA));
  EXPECT_EQ(knownHostsLine("2001:db8::1", 2222, kA), "[2001:db8::1]:2222 " + form(kA));
  EXPECT_EQ(hostAddr("2001:db8::1", 22), "[2001:db8::1]:22");
  EXPECT_EQ(hostAddr("h", 22), "h:22");
}

struct stateCase {
  const char* name;
  std::string file;
  std::string host;
  int port;
  sshPubKey key;
  knownStatus want;
  std::vector<std::string> types;
};

class KnownState : public ::testing::TestWithParam<stateCase> {};

TEST_P(KnownState, ReadsTheFileWithOpenSSHRules) {
  const stateCase& c = GetParam();
  TempDir dir("tolm-known-");
  ASSERT_TRUE(writeFile(dir / "known_hosts", c.file));
  result<knownResult> r =
      knownState((dir / "known_hosts").string(), c.host, "192.0.2.1:22", c.key, c.port);
  ASSERT_TRUE(r.ok()) << r.err().message;
  EXPECT_EQ(r->state, c.want);
  EXPECT_EQ(r->types, c.types);
}

const std::string h = "host.example";

INSTANTIATE_TEST_SUITE_P(
    Cases, KnownState,
    ::testing::Values(
        stateCase{"empty", "", h, 22, kA, knownStatus::fresh, {}},
        stateCase{"plainMatch",
                  "# c\n\n" + h + " " + form(kA) + " comment\n",
                  h,
                  22,
                  kA,
                  knownStatus::match,
                  {}},
        stateCase{
            "caseOfName", "HOST.Example " + form(kA) + "\n", h, 22, kA, knownStatus::match, {}},
        stateCase{"bracketPort",
                  "[" + h + "]:2222 " + form(kA) + "\n",
                  h,
                  2222,
                  kA,
                  knownStatus::match,
                  {}},
        stateCase{"otherPortIsNew",
                  "[" + h + "]:2222 " + form(kA) + "\n",
                  h,
                  22,
                  kA,
                  knownStatus::fresh,
                  {}},
        stateCase{
            "barePortNotFor2222", h + " " + form(kA) + "\n", h, 2222, kA, knownStatus::fresh, {}},
        stateCase{
            "patternList", "a,b," + h + " " + form(kA) + "\n", h, 22, kA, knownStatus::match, {}},
        stateCase{"glob", "*.example " + form(kA) + "\n", h, 22, kA, knownStatus::match, {}},
        stateCase{"negated",
                  "!" + h + ",*.example " + form(kA) + "\n",
                  h,
                  22,
                  kA,
                  knownStatus::fresh,
                  {}},
        stateCase{
            "sameTypeOtherKey", h + " " + form(kB) + "\n", h, 22, kA, knownStatus::mismatch, {}},
        stateCase{"otherTypesListed",
                  h + " " + form(kR) + "\n" + h + " " + form(kE) + "\n" + h + " " + form(kR) + "\n",
                  h,
                  22,
                  kA,
                  knownStatus::mismatch,
                  {"ssh-rsa", "ecdsa-sha2-nistp256"}},
        stateCase{"oneOfSeveralMatches",
                  h + " " + form(kR) + "\n" + h + " " + form(kA) + "\n",
                  h,
                  22,
                  kA,
                  knownStatus::match,
                  {}},
        stateCase{"revokedAnywhere",
                  h + " " + form(kA) + "\n@revoked * " + form(kA) + "\n",
                  h,
                  22,
                  kA,
                  knownStatus::mismatch,
                  {}},
        stateCase{"revokedForOtherHost",
                  "@revoked other " + form(kA) + "\n",
                  h,
                  22,
                  kA,
                  knownStatus::fresh,
                  {}},
        stateCase{"certAuthorityIsNotAHostKey",
                  "@cert-authority *.example " + form(kA) + "\n",
                  h,
                  22,
                  kA,
                  knownStatus::fresh,
                  {}},
        stateCase{"bomAndCRLF",
                  "\xEF\xBB\xBF" + h + " " + form(kA) + "\r\n",
                  h,
                  22,
                  kA,
                  knownStatus::match,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KnownStateFile, HashedEntriesFromSshKeygen) {
  TempDir dir("tolm-known-");
  const std::string path = (dir / "known_hosts").string();
  ASSERT_TRUE(writeFile(path, "[" + h + "]:2222 " + form(kA) + "\nother " + form(kB) + "\n"));
  ASSERT_TRUE(tolm::testing::run({"/usr/bin/ssh-keygen", "-q", "-H", "-f", path}).ok());
  ASSERT_EQ(tolm::testing::readFile(path).find(h), std::string::npos);  // really hashed

  auto state = [&](const std::string& host, int port, const sshPubKey& k) {
    result<knownResult> r = knownState(path, host, "", k, port);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->state : knownStatus::fresh;
  };
  EXPECT_EQ(state(h, 2222, kA), knownStatus::match);
  EXPECT_EQ(state(h, 2222, kB), knownStatus::mismatch);
  EXPECT_EQ(state(h, 22, kA), knownStatus::fresh);
  EXPECT_EQ(state("other", 22, kB), knownStatus::match);
}

TEST(KnownStateFile, MissingFileIsNewAndBrokenFileIsAnError) {
  TempDir dir("tolm-known-");
  const std::string path = (dir / "known_hosts").string();
  result<knownResult> r = knownState(path, h, "", kA, 22);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->state, knownStatus::fresh);

  for (std::string bad :
       {h + " ssh-ed25519 !!notbase64\n", h + " ssh-rsa " + form(kA).substr(12) + "\n",
        "@weird " + h + " " + form(kA) + "\n", "|1|abc|def " + form(kA) + "\n",
        h + " ssh-ed25519\n"}) {
    ASSERT_TRUE(writeFile(path, bad));
    r = knownState(path, h, "", kA, 22);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.err().message.rfind("读不了 " + path + "：", 0), 0u) << r.err().message;
  }
}

TEST(KnownStateFile, RemoteAddressStandsInForAnEmptyHost) {
  TempDir dir("tolm-known-");
  const std::string path = (dir / "known_hosts").string();
  ASSERT_TRUE(writeFile(path, "[192.0.2.7]:2222 " + form(kA) + "\n"));
  result<knownResult> r = knownState(path, "", "192.0.2.7:2222", kA, 2222);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->state, knownStatus::match);
}

}  // namespace
}  // namespace tolm::ssh
