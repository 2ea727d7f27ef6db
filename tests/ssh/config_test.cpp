/*
 * Checks the ssh config reader against fixed inputs and results, from the smallest piece upward:
 * splitting a line, matching Host patterns, listing the hosts of one file, following Includes, the
 * raw block list, home expansion and the JSON form. Table-driven groups pair a case struct with a
 * TEST_P body that makes the same checks on each row, so new behaviour is usually pinned by adding
 * a row. Tests that need files or a home folder build on tempHome. That folder is known only while
 * a test runs, after the tables are built, so expected paths carry "@" and atHome fills it in
 * inside the test body.
 */
#include "ssh/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <sstream>

#include "ssh/testenv.h"

namespace tolm::ssh {

// Has to stay outside the anonymous namespace below: gtest finds PrintTo by argument-dependent
// lookup, which ignores the using-directive that makes anonymous names visible. Without it a
// failed host comparison would not show the fields in this readable form.
void PrintTo(const sshHost& h, std::ostream* os) {
  *os << "{" << h.Alias << " " << h.User << "@" << h.Hostname << ":" << h.Port
      << " id=" << h.Identity << "}";
}

namespace {

using testing::tempHome;
using testing::text;

// ---- splitKV -------------------------------------------------------------

struct kvCase {
  // The raw line goes in; key is expected in lower case, value with its case and inner spacing
  // kept.
  std::string line, key, value;
};

// Prints only the input, quoted and escaped, so tabs and trailing blanks in a failing row can be
// seen.
void PrintTo(const kvCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.line);
}

class SplitKV : public ::testing::TestWithParam<kvCase> {};

TEST_P(SplitKV, Splits) {
  const auto& c = GetParam();
  auto [k, v] = splitKV(c.line);
  EXPECT_EQ(k, c.key);
  EXPECT_EQ(v, c.value);
}

// The separator is a run of blanks and "=" signs, so "Port==22" gives 22, but a later "=" belongs
// to the value: "Include=~/x =y" gives "~/x =y". Quotes go only as one outer pair: "a" "b" becomes
// a" "b, while a lone or unclosed quote stays. A "#" after a value is no comment, and a keyword
// alone gives an empty value.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitKV,
    ::testing::Values(kvCase{"Port 22", "port", "22"}, kvCase{"Port=22", "port", "22"},
                      kvCase{"Port = 22", "port", "22"}, kvCase{"Port==22", "port", "22"},
                      kvCase{"PORT\t \t22", "port", "22"}, kvCase{"Port 22 ", "port", "22"},
                      kvCase{"HostName", "hostname", ""}, kvCase{"Host=", "host", ""},
                      kvCase{"User \"bob smith\"", "user", "bob smith"},
                      kvCase{"User \"\"", "user", ""}, kvCase{"User \"", "user", "\""},
                      kvCase{"User \"open", "user", "\"open"},
                      kvCase{"IdentityFile \"a\" \"b\"", "identityfile", "a\" \"b"},
                      kvCase{"HostName h # note", "hostname", "h # note"},
                      kvCase{"Host a  b\tc", "host", "a  b\tc"},
                      kvCase{"Include=~/x =y", "include", "~/x =y"}));

// ---- matchesPatterns -----------------------------------------------------

struct matchCase {
  // The words of one Host line; a leading "!" negates a word. An empty list matches no host.
  std::vector<std::string> patterns;
  std::string host;
  bool want;
};

// Cuts the host to 40 characters because one row uses a host of 4000.
void PrintTo(const matchCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.patterns) << " vs "
      << ::testing::PrintToString(c.host.substr(0, 40));
}

class MatchesPatterns : public ::testing::TestWithParam<matchCase> {};

TEST_P(MatchesPatterns, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(matchesPatterns(c.patterns, c.host), c.want);
}

// A host matches when at least one plain pattern fits and no negated one does. So "!bastion" alone
// does not match web, while "*" with "!bastion" does. A malformed word only drops out: "*" with
// "[x" still matches web, and "![x" excludes nothing. Letter case is ignored, also inside ranges,
// so "[A-C]1" fits b1. A byte that is not valid UTF-8 counts as one character, yet \xFE and \xFF
// stay different, so such bytes must not be folded into one replacement character.
INSTANTIATE_TEST_SUITE_P(
    Globs, MatchesPatterns,
    ::testing::Values(
        matchCase{{"*"}, "anything.example", true}, matchCase{{"web"}, "web", true},
        matchCase{{"web"}, "web1", false}, matchCase{{"web"}, "we", false},
        matchCase{{"WEB"}, "web", true}, matchCase{{"web"}, "Web", true},
        matchCase{{"web?"}, "web1", true}, matchCase{{"web?"}, "web12", false},
        matchCase{{"web?"}, "web", false}, matchCase{{"*.example.com"}, "a.b.example.com", true},
        matchCase{{"*.example.com"}, "example.com", false}, matchCase{{"a*b*c"}, "axxbyyc", true},
        matchCase{{"a*b*c"}, "axxcyyb", false}, matchCase{{"*a*"}, "bab", true},
        matchCase{{"**"}, "", true}, matchCase{{"*"}, "", true}, matchCase{{"?"}, "", false},
        // Neither * nor ? crosses a slash; a class may.
        matchCase{{"a*"}, "a/b", false}, matchCase{{"*b"}, "a/b", false},
        matchCase{{"a?b"}, "a/b", false}, matchCase{{"a*/*"}, "ax/by", true},
        matchCase{{"a[/]b"}, "a/b", true},
        // Classes.
        matchCase{{"[ab]x"}, "bx", true}, matchCase{{"[ab]x"}, "cx", false},
        matchCase{{"h[0-9]"}, "h7", true}, matchCase{{"h[0-9]"}, "ha", false},
        matchCase{{"h[^0-9]"}, "ha", true}, matchCase{{"h[^0-9]"}, "h5", false},
        matchCase{{"h[!0-9]"}, "h5", false}, matchCase{{"[A-C]1"}, "b1", true},
        matchCase{{"[\\]]"}, "]", true}, matchCase{{"[\\-]"}, "-", true},
        matchCase{{"[z-a]"}, "m", false},
        // Escapes.
        matchCase{{"a\\*"}, "a*", true}, matchCase{{"a\\*"}, "ab", false},
        matchCase{{"\\?"}, "?", true}, matchCase{{"\\?"}, "x", false},
        matchCase{{"\\[x"}, "[x", true},
        // Malformed patterns match nothing, not even themselves.
        matchCase{{"[ab"}, "[ab", false}, matchCase{{"[ab"}, "a", false},
        matchCase{{"a\\"}, "a\\", false}, matchCase{{"[]"}, "]", false},
        matchCase{{"[]a]"}, "a", false}, matchCase{{"[a-]"}, "a", false},
        matchCase{{"[-a]"}, "a", false}, matchCase{{"[^]"}, "x", false},
        matchCase{{"*", "[x"}, "web", true},
        // Negation fails the whole list, wherever it stands.
        matchCase{{"*", "!bastion"}, "bastion", false}, matchCase{{"*", "!bastion"}, "web", true},
        matchCase{{"!bastion", "*"}, "bastion", false}, matchCase{{"!bastion"}, "web", false},
        matchCase{{"web", "!web"}, "web", false}, matchCase{{"*", "!BAST*"}, "bastion", false},
        matchCase{{"*", "![x"}, "[x", true}, matchCase{{}, "web", false},
        matchCase{{"!"}, "", false}, matchCase{{"*", "!"}, "", false},
        // Characters, not bytes.
        matchCase{{"?"}, "\xC3\xA9", true}, matchCase{{"??"}, "\xC3\xA9", false},
        matchCase{{"[\xC3\xA9]"}, "\xC3\xA9", true}, matchCase{{"?"}, "\xFF", true},
        matchCase{{"\xFE"}, "\xFF", false},
        // Many stars against a long miss stay linear.
        matchCase{{"*a*a*a*a*a*a*a*a*a*a*b"}, std::string(4000, 'a'), false}));

// ---- The host list of one file -------------------------------------------

struct hostsCase {
  // Becomes part of the gtest test name through the lambda at the end of the table, so it must be
  // unique and hold only letters, digits or underscores.
  std::string name;
  std::string config;         // "@" is the home folder
  // In the order the loader must return them: the comparison covers the whole list, so order,
  // missing hosts and extra hosts all count.
  std::vector<sshHost> want;  // Identity with "@" too
};

void PrintTo(const hostsCase& c, std::ostream* os) {
  *os << c.name;
}

class LoadSSHHosts : public tempHome, public ::testing::WithParamInterface<hostsCase> {};

TEST_P(LoadSSHHosts, Lists) {
  const auto& c = GetParam();
  const fs::path cfg = put(".ssh/config", c.config);
  std::vector<sshHost> want = c.want;
  // The row is shared and const, so a copy is filled in with the real home folder.
  for (auto& h : want) h.Identity = atHome(h.Identity);
  EXPECT_EQ(loadSSHHosts(cfg), want);
}

// Shortens the rows: the defaults are what the loader reports when no matching block sets the
// option. The host name has no default here because it falls back to the alias, so such rows write
// the alias twice.
sshHost H(std::string alias, std::string hostname, int port = 22, std::string user = "root",
          std::string identity = "") {
  return sshHost{std::move(alias), std::move(hostname), port, std::move(user), std::move(identity)};
}

// Comment lines of exactly the longest allowed length, and one byte more.
const std::string kLimitLine = "#" + std::string(kMaxConfigLine - 1, 'x');
// Both are comments and add nothing by themselves, so only their length can change the result:
// Host b after the shorter line is listed, after the longer one it is not.
const std::string kOverLine = "#" + std::string(kMaxConfigLine, 'x');

// Each option is taken from the first matching block that sets it. In
// PatternsAreNoHostsAndFirstBlockWins, web gets its user from "we?", port 2200 from its own block
// and h.example from "Host other WEB"; WEB is not listed again, as aliases are compared without
// case. Ports outside 1 to 65535 or with stray characters fall back to 22. An empty User still
// counts as set, so a later "User later" is not used and root is reported. Even "ProxyJump none"
// leaves a host out.
INSTANTIATE_TEST_SUITE_P(
    Configs, LoadSSHHosts,
    ::testing::Values(
        hostsCase{"TwoAliasesShareABlock",
                  "Host a b\n  User x\n",
                  {H("a", "a", 22, "x"), H("b", "b", 22, "x")}},
        hostsCase{"PatternsAreNoHostsAndFirstBlockWins",
                  "Host *.corp we? !x\n  User pattern\n"
                  "Host web\n  User first\n  Port 2200\n"
                  "Host other WEB\n  User second\n  HostName h.example\n"
                  "Host web\n  HostName later.example\n",
                  {H("web", "h.example", 2200, "pattern"), H("other", "h.example", 22, "second")}},
        hostsCase{"LeadingOptionsWinEverywhere",
                  "User admin\nHost a\n  User b\nHost c\n",
                  {H("a", "a", 22, "admin"), H("c", "c", 22, "admin")}},
        hostsCase{
            "Ports",
            "Host p0\n Port 0\nHost p1\n Port 70000\nHost p2\n Port abc\nHost p3\n Port 65535\n"
            "Host p4\n Port =  2222\nHost p5\n Port 1\nHost p6\n Port -1\nHost p7\n Port 22x\n",
            {H("p0", "p0"), H("p1", "p1"), H("p2", "p2"), H("p3", "p3", 65535), H("p4", "p4", 2222),
             H("p5", "p5", 1), H("p6", "p6"), H("p7", "p7")}},
        hostsCase{"HostNameExpandsAlias",
                  "Host web\n  HostName %h.example.com\nHost bare\nHost twice\n  HostName %h-%h\n",
                  {H("web", "web.example.com"), H("bare", "bare"), H("twice", "twice-twice")}},
        hostsCase{"ProxiedHostsAreLeftOut",
                  "Host j\n  ProxyJump none\nHost c\n  ProxyCommand ssh -W %h:%p gw\n"
                  "Host behind direct\nHost * !direct\n  ProxyJump gw\nHost gw\n",
                  {H("direct", "direct")}},
        hostsCase{"MatchSkipsUntilHost",
                  "Host a\n  User u\nMatch host a\n  User matched\n  Port 2000\n"
                  "Host b\n  Port 3000\n",
                  {H("a", "a", 22, "u"), H("b", "b", 3000)}},
        hostsCase{"MatchFirstIsNoLeadingBlock", "Match all\n  User m\nHost x\n", {H("x", "x")}},
        hostsCase{"ByteOrderMarkOnAnyLine",
                  "\xEF\xBB\xBFUser bom\nHost a\n\xEF\xBB\xBF  Port 2022\n",
                  {H("a", "a", 2022, "bom")}},
        hostsCase{
            "CRLFAndTabs", "Host a\r\n\tUser\tu\r\n\tPort=2200\r\n", {H("a", "a", 2200, "u")}},
        hostsCase{"CommentsStayInValues",
                  "# top\n   # indented\nHost a  \n  User u # trailing\n",
                  {H("a", "a", 22, "u # trailing")}},
        hostsCase{"KeywordsInAnyCase",
                  "HOST a\n  hOsTnAmE h.example\n  USER=u\n",
                  {H("a", "h.example", 22, "u")}},
        hostsCase{"EmptyHostMatchesNothing", "Host\n  User x\nHost a\n", {H("a", "a")}},
        hostsCase{"QuotedValues",
                  "Host q\n  User \"q user\"\n  HostName \"q.example\"\n",
                  {H("q", "q.example", 22, "q user")}},
        hostsCase{"EmptyValueCountsAsSet",
                  "Host a\n  User\nHost *\n  User later\n",
                  {H("a", "a", 22, "root")}},
        hostsCase{
            "IdentityForms",
            "Host t\n  IdentityFile ~/.ssh/k\nHost b\n  IdentityFile k\n"
            "Host d\n  IdentityFile %d/.ssh/k\nHost e\n  IdentityFile ${HOME}/.ssh/./k\n"
            "Host abs\n  IdentityFile /opt/keys/../k2\nHost two\n  IdentityFile one\n"
            "  IdentityFile two\nHost sp\n  IdentityFile \"~/.ssh/my key\"\n",
            {H("t", "t", 22, "root", "@/.ssh/k"), H("b", "b", 22, "root", "@/.ssh/k"),
             H("d", "d", 22, "root", "@/.ssh/k"), H("e", "e", 22, "root", "@/.ssh/k"),
             H("abs", "abs", 22, "root", "/opt/k2"), H("two", "two", 22, "root", "@/.ssh/one"),
             H("sp", "sp", 22, "root", "@/.ssh/my key")}},
        hostsCase{"LineAtTheLimitIsRead",
                  "Host a\n" + kLimitLine + "\nHost b\n",
                  {H("a", "a"), H("b", "b")}},
        hostsCase{"OverLongLineEndsTheFile",
                  "Host a\n  User u\n" + kOverLine + "\nHost b\n",
                  {H("a", "a", 22, "u")}},
        hostsCase{"NothingButComments", "# only\n\n   \n", {}}),
    [](const auto& info) { return info.param.name; });

// ---- Includes ------------------------------------------------------------

struct includeCase {
  std::string name;
  // The first path is the one handed to the loader; the others matter only if an Include reaches
  // them.
  std::vector<std::pair<std::string, std::string>> files;  // under the home; first is the top file
  std::vector<std::string> aliases;
  // Shows which block an option ended up in, which the aliases alone would not reveal.
  std::vector<std::string> users;  // one per alias
};

void PrintTo(const includeCase& c, std::ostream* os) {
  *os << c.name;
}

class Includes : public tempHome, public ::testing::WithParamInterface<includeCase> {};

TEST_P(Includes, Follows) {
  const auto& c = GetParam();
  // Every file has to exist before the load below, which follows the Includes as it reads.
  for (const auto& [rel, text] : c.files) put(rel, text);
  std::vector<std::string> aliases, users;
  for (const auto& h : loadSSHHosts(home() / c.files.front().first)) {
    aliases.push_back(h.Alias);
    users.push_back(h.User);
  }
  EXPECT_EQ(aliases, c.aliases);
  EXPECT_EQ(users, c.users);
}

// Options ahead of any Host in an included file go in front of the options already read, so "User
// inc" beats "User top" for both a and b. After an Include the outer file goes on in the block it
// was in: "User after" belongs to a, not to b. The same holds for Match, in both directions.
INSTANTIATE_TEST_SUITE_P(
    Files, Includes,
    ::testing::Values(
        includeCase{"GlobInSortedOrder",
                    {{".ssh/config", "Include conf.d/*.conf\nHost top\n"},
                     {".ssh/conf.d/b.conf", "Host b\n"},
                     {".ssh/conf.d/a.conf", "Host a\n"},
                     {".ssh/conf.d/c.txt", "Host c\n"}},
                    {"a", "b", "top"},
                    {"root", "root", "root"}},
        includeCase{"IncludedLeadingBlockGoesToTheFront",
                    {{".ssh/config", "User top\nHost a\nInclude inc\n"},
                     {".ssh/inc", "User inc\nHost b\n"}},
                    {"a", "b"},
                    {"inc", "inc"}},
        includeCase{"LinesAfterIncludeKeepTheirBlock",
                    {{".ssh/config", "Host a\nInclude inc\n  User after\n"},
                     {".ssh/inc", "Host b\n  User binc\n"}},
                    {"a", "b"},
                    {"after", "binc"}},
        includeCase{"NestedRelativeIncludesUseTheTopFolder",
                    {{".ssh/config", "Include sub/one\n"},
                     {".ssh/sub/one", "Include two\n"},
                     {".ssh/two", "Host good\n"},
                     {".ssh/sub/two", "Host wrong\n"}},
                    {"good"},
                    {"root"}},
        includeCase{"FourNestedLevelsAtMost",
                    {{".ssh/config", "Host h0\nInclude l1\n"},
                     {".ssh/l1", "Host h1\nInclude l2\n"},
                     {".ssh/l2", "Host h2\nInclude l3\n"},
                     {".ssh/l3", "Host h3\nInclude l4\n"},
                     {".ssh/l4", "Host h4\nInclude l5\n"},
                     {".ssh/l5", "Host h5\n"}},
                    {"h0", "h1", "h2", "h3", "h4"},
                    {"root", "root", "root", "root", "root"}},
        includeCase{"SelfIncludeEnds",
                    {{".ssh/config", "Host self\nInclude config\n"}},
                    {"self"},
                    {"root"}},
        includeCase{"MutualGlobIncludesEnd",
                    {{".ssh/config", "Include d/*\n"},
                     {".ssh/d/x", "Include d/*\nHost x\n"},
                     {".ssh/d/y", "Include d/*\nHost y\n"}},
                    {"x", "y"},
                    {"root", "root"}},
        includeCase{
            "HomeForms",
            {{".ssh/config", "Include ~/.ssh/e1 %d/.ssh/e2\nInclude ${HOME}/elsewhere/e3\n"},
             {".ssh/e1", "Host e1\n"},
             {".ssh/e2", "Host e2\n"},
             {"elsewhere/e3", "Host e3\n"}},
            {"e1", "e2", "e3"},
            {"root", "root", "root"}},
        includeCase{"AbsolutePath",
                    {{".ssh/config", "Include @/other/abs\n"}, {"other/abs", "Host abs\n"}},
                    {"abs"},
                    {"root"}},
        includeCase{
            "MissingFolderAndMalformedIncludesAddNothing",
            {{".ssh/config", "Include nothere\nInclude conf.d\nInclude [\nInclude\nHost a\n"},
             {".ssh/conf.d/x", "Host x\n"}},
            {"a"},
            {"root"}},
        includeCase{"IncludeInsideMatchIsFollowed",
                    {{".ssh/config", "Match all\nInclude inc\n  User ignored\nHost x\n"},
                     {".ssh/inc", "Host inside\n  User i\n"}},
                    {"inside", "x"},
                    {"i", "root"}},
        includeCase{"IncludedFileHasItsOwnMatchState",
                    {{".ssh/config", "Host a\nInclude inc\n  User a1\n"},
                     {".ssh/inc", "Host b\nMatch all\n  User ignored\n"}},
                    {"a", "b"},
                    {"a1", "root"}}),
    [](const auto& info) { return info.param.name; });

// Holds the cases that a table of file texts cannot express: a special file, a missing file and a
// folder given as the file.
class IncludeSpecialFiles : public tempHome {};

#ifndef _WIN32
// A FIFO in an Include glob would block a reader for ever.
TEST_F(IncludeSpecialFiles, FifoIsSkipped) {
  // Sorted, "pipe" comes before "real", so a reader that opened the FIFO would hang before it
  // reached Host r.
  put(".ssh/config", "Include conf.d/*\nHost a\n");
  put(".ssh/conf.d/real", "Host r\n");
  // mkfifo creates no folders, so this has to come after the put that fills conf.d.
  ASSERT_EQ(::mkfifo((sshFolder() / "conf.d" / "pipe").c_str(), 0600), 0);
  std::vector<std::string> aliases;
  for (const auto& h : loadSSHHosts(sshFolder() / "config")) aliases.push_back(h.Alias);
  EXPECT_THAT(aliases, ::testing::ElementsAre("r", "a"));
}
#endif

TEST_F(IncludeSpecialFiles, MissingTopFileGivesNothing) {
  EXPECT_TRUE(loadSSHHosts(sshFolder() / "config").empty());
  // Writing a file inside is what creates the folder. On Linux a folder can be opened for reading
  // although reading it fails, so a successful open alone does not prove there is a config to
  // parse.
  put(".ssh/dir/x", "");
  EXPECT_TRUE(loadSSHHosts(sshFolder() / "dir").empty());
}

// ---- The block list itself -----------------------------------------------

class ParseSSHConfig : public tempHome {};

// Starts from a filled list, as when an included file is parsed into the blocks of the outer one.
// "Port 1" has no Host line above it, so it becomes a "*" block at the front, while "Host n" is
// appended, giving *, old, n.
TEST_F(ParseSSHConfig, LeadingBlocksGoAheadOfExistingBlocks) {
  std::vector<sshBlock> blocks{sshBlock{{"old"}, {{"user", {"o"}}}}};
  std::istringstream in("Port 1\nHost n\n  User nu\n");
  // The input has no Include line, so the handler has nothing to do.
  parseSSHConfigStream(in, home(), 0, blocks, [](const std::string&, const auto&) {});
  // Stops the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].patterns, std::vector<std::string>{"*"});
  EXPECT_EQ(blocks[0].opts.at("port"), std::vector<std::string>{"1"});
  EXPECT_EQ(blocks[1].patterns, std::vector<std::string>{"old"});
  EXPECT_EQ(blocks[2].patterns, std::vector<std::string>{"n"});
  // The "*" block matches n but sets no user and "old" does not match, so the search goes on to
  // the last block.
  EXPECT_EQ(first("n", "user", blocks), "nu");
  EXPECT_EQ(first("old", "port", blocks), "1");
  // Only "*" matches, and it has no user; an option that is not found comes back as an empty
  // string.
  EXPECT_EQ(first("nobody", "user", blocks), "");
}

// The parser itself opens no included file: it passes each word on, in order, as a full path. That
// is why "/base" need not exist.
TEST_F(ParseSSHConfig, IncludeWordsReachTheHandlerResolved) {
  std::vector<std::string> seen;
  std::vector<sshBlock> blocks;
  std::istringstream in("Include a ~/b /c\nInclude %d/d\n");
  // The base folder is deliberately not the home folder, so the result shows that a plain word is
  // joined to the base while "~" and "%d" use the home folder.
  parseSSHConfigStream(in, "/base", 0, blocks,
                       [&](const std::string& p, const auto&) { seen.push_back(p); });
  const std::string h = text(home());
  EXPECT_THAT(seen, ::testing::ElementsAre("/base/a", h + "/b", "/c", h + "/d"));
}

// Both spellings share one lower-case key and the values pile up in file order. That order matters
// because the host list uses the first IdentityFile.
TEST_F(ParseSSHConfig, ValuesKeepTheirOrderWithinABlock) {
  std::vector<sshBlock> blocks;
  std::istringstream in("Host a\n  IdentityFile one\n  identityfile two\n");
  parseSSHConfigStream(in, home(), 0, blocks, [](const std::string&, const auto&) {});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].opts.at("identityfile"), (std::vector<std::string>{"one", "two"}));
}

// ---- Home expansion ------------------------------------------------------

struct pathCase {
  // One input with two results: expanded is for expandHome, identity for resolveIdentity.
  std::string in, expanded, identity;  // "@" is the home folder
};

void PrintTo(const pathCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.in);
}

// The home folder twice: "/h" + "/h" on Linux; on Windows the second
// "C:/h" is no root but an element after the first.
#ifdef _WIN32
constexpr const char* kHomeTwice = "@/@";
#else
// With home "/h", "%d/%d" expands to "/h//h", written "@/@"; resolveIdentity then normalises the
// double slash away, which leaves "/h/h".
constexpr const char* kHomeTwice = "@@";
#endif

class HomePaths : public tempHome, public ::testing::WithParamInterface<pathCase> {};

TEST_P(HomePaths, Expand) {
  const auto& c = GetParam();
  EXPECT_EQ(expandHome(c.in), atHome(c.expanded));
  EXPECT_EQ(resolveIdentity(c.in), atHome(c.identity));
}

// expandHome only replaces the home forms and keeps the rest as written, so "sub//k/" is
// unchanged. resolveIdentity also puts a relative result under .ssh and normalises it: "../k"
// becomes .ssh/../k and so ends up right in the home folder. "%d" is replaced anywhere in the
// text, but "~" only at the start and only alone or before a slash or backslash, so "~bob/x"
// counts as a relative path. An empty input stays empty and does not turn into the .ssh folder.
INSTANTIATE_TEST_SUITE_P(
    Forms, HomePaths,
    ::testing::Values(pathCase{"", "", ""}, pathCase{"~", "@", "@"}, pathCase{"~/", "@", "@"},
                      pathCase{"~/x", "@/x", "@/x"}, pathCase{"~\\x", "@/x", "@/x"},
                      pathCase{"~bob/x", "~bob/x", "@/.ssh/~bob/x"}, pathCase{"%d/x", "@/x", "@/x"},
                      pathCase{"${HOME}/x", "@/x", "@/x"}, pathCase{"a%db", "a@b", "@/.ssh/a@b"},
                      pathCase{"%d/%d", "@/@", kHomeTwice}, pathCase{"k", "k", "@/.ssh/k"},
                      pathCase{"./k", "./k", "@/.ssh/k"},
                      pathCase{"sub//k/", "sub//k/", "@/.ssh/sub/k"},
                      pathCase{"/a/../b", "/a/../b", "/b"}, pathCase{"../k", "../k", "@/k"}));

TEST_F(HomePaths, FoldersComeFromHome) {
  EXPECT_EQ(sshDir(), text(sshFolder()));
  EXPECT_EQ(sshConfigPath(), text(sshFolder() / "config"));
}

// With the home variable gone the paths lose their folder and become relative, and nothing fails.
// "~/k" loses its slash as well and gives "k", while "%d" is replaced in place, so the slash after
// it stays and the result is "/k".
TEST_F(HomePaths, NoHomeFolder) {
  testing::unsetVar(testing::kHomeVar);
  EXPECT_EQ(sshDir(), "");
  EXPECT_EQ(sshConfigPath(), "config");
  EXPECT_EQ(expandHome("~"), "");
  EXPECT_EQ(expandHome("~/k"), "k");
  EXPECT_EQ(resolveIdentity("k"), "k");
  EXPECT_EQ(resolveIdentity("%d/k"), "/k");
  // Without any hosts the default key names are still offered, here bare because there is no
  // folder to put in front.
  EXPECT_THAT(allowedKeyPaths({}), ::testing::ElementsAre("id_ecdsa", "id_ed25519", "id_rsa"));
}

// ---- JSON ----------------------------------------------------------------

TEST(SSHJson, KeysAndOrder) {
  // Compares the exact text, so key names, their order and the value types are all fixed: port is
  // a number, not a string. The struct is filled by position, so swapping two string fields in its
  // declaration would still compile but fail here.
  EXPECT_EQ(jsonCompact(json(sshHost{"a", "h", 2200, "u", "/k"})),
            R"({"alias":"a","hostname":"h","port":2200,"user":"u","identity":"/k"})");
  // The flag has to come out as a JSON boolean, after path and key.
  EXPECT_EQ(jsonCompact(json(keyResult{"/k", "K", true})),
            R"({"path":"/k","key":"K","encrypted":true})");
}

}  // namespace
}  // namespace tolm::ssh
