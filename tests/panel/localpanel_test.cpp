// The local panel: files written from the payload, the desktop key, and the
// real embedded stand-in started, found and stopped.
#include "panel/localpanel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <map>
#include <memory>

#include "base/text.h"
#include "embedded/payload.h"
#include "fixtures/curl.h"
#include "fixtures/foreign_panel.h"
#include "fixtures/wait.h"
#include "panel/httpclient.h"
#include "panel/standalone.h"
#include "panel/timing.h"
#include "panel_testenv.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;
using tolm::panel::payloadFn;

// These tests drive the local panel's key file, extraction and process handling, and judge them
// from outside by file modes, inodes, /proc entries, HTTP replies and exact error texts. Payloads
// come from an in-memory map through fakePayload, where an entry may be a shell script padded to
// size, or from the real embedded one when start() gets no argument. The process tests share a
// fixture that looks for a run of ten loopback ports, hands the first to startStandalone and
// remembers each panel it started. TearDown stops those panels and puts back the process-wide
// timings, which a test has to shorten before it calls start().
constexpr std::size_t kMiB = 1 << 20;
// One text for every payload without a usable panel: missing, empty and one byte short must all
// read the same to the user.
const std::string kNoPanel =
    "这个版本的桌面程序没有内置面板（构建时需要先运行 .\\desktop\\build.ps1）";

// The returned function shares ownership of the map, so a test can change an entry between two
// calls and the same payload then yields the new bytes. The views it returns point into the map's
// strings and are valid only until that entry is assigned again or erased.
payloadFn fakePayload(std::shared_ptr<std::map<std::string, std::string>> entries) {
  return [entries](std::string_view name) -> std::optional<std::string_view> {
    auto it = entries->find(std::string(name));
    if (it == entries->end()) return std::nullopt;
    return std::string_view(it->second);
  };
}

// The mask drops the file type and keeps the permission bits. A failed stat gives 0, which cannot
// be mistaken for an expected mode such as 0600.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Tells a rewritten file from an untouched one. A rewrite with the same bytes would look equal by
// content, but it moves the modification time or, when a new file is renamed into place, changes
// the inode.
struct fileId {
  ino_t ino = 0;
  long long mtime = 0;
  bool operator==(const fileId&) const = default;
};
// A failed stat gives the zero value, so two missing files compare equal; callers must know by
// other means that the file is there.
fileId idOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  // Joins seconds and nanoseconds into one count: 1,700,000,000 s becomes 1.7e18, well inside the
  // 9.2e18 a signed 64-bit number holds.
  return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The arguments of a process as /proc shows them to every local user.
std::vector<std::string> commandLineOf(int pid) {
  std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  std::size_t at = 0;
  // Each argument ends with a NUL, so an empty one is kept as an empty string: "-admin-pass", NUL,
  // NUL comes out as "-admin-pass" and "". Skipping empty pieces would lose the very value the
  // password check looks at.
  for (std::size_t end; (end = raw.find('\0', at)) != std::string::npos; at = end + 1)
    out.push_back(raw.substr(at, end - at));
  return out;
}

// Open descriptors of this process, those of them that watch a process, and
// processes whose parent it is (zombies included).
struct leftovers {
  // This includes the descriptor the directory iterator holds while it counts. Each count has it,
  // so it cancels out when two counts are compared.
  std::size_t fds = 0;
  std::size_t pidfds = 0;
  std::size_t children = 0;
};
leftovers countLeftovers() {
  leftovers n;
  std::error_code ec;
  // The error_code forms keep the walk from throwing; an error ends the loop with what was counted
  // so far.
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    ++n.fds;
    std::error_code linkError;
    // A link that cannot be read gives an empty path, so that entry still counts as a descriptor
    // but not as a watch.
    if (fs::read_symlink(it->path(), linkError).string() == "anon_inode:[pidfd]") ++n.pidfds;
  }
  const std::string me = std::to_string(::getpid());
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::end(it); it.increment(ec)) {
    // Entries of /proc that are no process have no status file below them. The open fails, the
    // loop over lines runs zero times and the entry adds nothing; a process that exits between
    // listing and opening is passed over the same way.
    std::ifstream in(it->path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("PPid:")) {
        // substr(5) drops "PPid:" and the trim takes the tab after it, so a line with parent 4321
        // is compared as "4321". A child that has exited but was not waited for still has its
        // status file and is counted.
        if (std::string(trimSpace(std::string_view(line).substr(5))) == me) ++n.children;
        break;
      }
    }
  }
  return n;
}

// Sorted because directory order is unspecified, so the result can be compared with a literal
// list. A directory that cannot be opened gives an empty list, just as an empty one does.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TailFile, KeepsTheTrimmedEnd) {
  TempDir dir("tolm-tail-");
  // White space is trimmed first and the cut comes second: 900 x's, "end" and three line feeds
  // with a count of 3 give "end", where cutting first would leave only line feeds. The count is in
  // bytes, not characters: the two Chinese characters take six bytes, so the last four start with
  // the third byte of the first character.
  struct Case {
    std::string name;
    std::string content;
    std::size_t count;
    std::string want;
  } cases[] = {
      {"short", "  hello \n", 800, "hello"},
      {"long", std::string(4200, 'a') + std::string(800, 'b'), 800, std::string(800, 'b')},
      {"trim before cut", std::string(900, 'x') + "end\n\n\n", 3, "end"},
      {"cut inside a character", "前后", 4, "\x8d\xe5\x90\x8e"},
      {"empty", "", 800, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(writeFile(dir / "log", c.content));
    EXPECT_EQ(tolm::panel::tailFile(dir / "log", c.count), c.want) << c.name;
  }
  // A missing file gives the same empty text as an empty one, not an error.
  EXPECT_EQ(tolm::panel::tailFile(dir / "missing", 800), "");
}

// A key is good when it is 64 lower-case hex digits, with white space around it allowed. Each
// other content has to give way to a new key, both in the result and on disk.
TEST(LocalPanelKey, KeepsAGoodKeyAndReplacesAnyOther) {
  panelEnv env;
  std::string good = randomKey();
  std::string upper = good;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // A key made of digits alone is not changed by toupper and would still be a good one, so a
  // capital letter is forced in to make sure this case is bad.
  if (upper == good) upper[0] = 'A';
  struct Case {
    std::string name;
    std::optional<std::string> file;
    bool kept;
  } cases[] = {
      {"missing", std::nullopt, false},
      {"good with line feed", good + "\n", true},
      {"good in white space", "  " + good + " \r\n", true},
      {"upper case digits", upper + "\n", false},
      {"too short", good.substr(1) + "\n", false},
      {"too long", good + "0\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    // The index of the case names its directory, so the key that one case leaves behind is not
    // found by the next.
    fs::path work = env.root() / ("work-" + std::to_string(&c - cases));
    // In the "missing" case not even the directory exists, so localPanelKey has to make it as
    // well.
    if (c.file) {
      fs::create_directories(work);
      ASSERT_TRUE(writeFile(work / "desktop-key", *c.file));
    }
    auto k = tolm::panel::localPanelKey(work);
    EXPECT_TRUE(k.written.ok()) << c.name;
    EXPECT_EQ(k.path, work / "desktop-key");
    // Expected for a directory the test made too. create_directories leaves the mode to the umask,
    // which is usually wider, so an existing directory must be tightened and not just a new one
    // created narrow.
    EXPECT_EQ(modeOf(work), 0700u) << c.name;
    // A kept key comes back without its white space. The checks below are for a replaced key only,
    // as the test wrote the kept file itself.
    if (c.kept) {
      EXPECT_EQ(k.key, good) << c.name;
      continue;
    }
    EXPECT_NE(k.key, good) << c.name;
    EXPECT_TRUE(tolm::isLowerHex(k.key, 64)) << c.name << ": " << k.key;
    // What is written must be what is returned, or the next start would read another key than the
    // one the running panel was given.
    EXPECT_EQ(readFile(k.path), k.key + "\n") << c.name;
    EXPECT_EQ(modeOf(k.path), 0600u) << c.name;
  }
}

// The limit is inclusive: 1,048,576 bytes pass and 1,048,575 do not. The content is a run of the
// letter p, so size alone decides here, not whether the bytes are a program.
TEST(ExtractPanel, NeedsAPanelOfAtLeastOneMebibyte) {
  panelEnv env;
  struct Case {
    std::string name;
    std::optional<std::size_t> size;
    bool accepted;
  } cases[] = {
      {"exactly 1 MiB", kMiB, true},
      {"one byte less", kMiB - 1, false},
      {"empty", 0, false},
      {"missing", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto entries = std::make_shared<std::map<std::string, std::string>>();
    if (c.size) (*entries)[std::string(embedded::panelEntry)] = std::string(*c.size, 'p');
    auto r = tolm::panel::extractPanel(fakePayload(entries));
    ASSERT_EQ(r.ok(), c.accepted) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(r.err().message, kNoPanel) << c.name;
      continue;
    }
    EXPECT_EQ(r->parent_path(), env.dataDir() / "bin");
    EXPECT_EQ(fs::file_size(*r), *c.size);
    // Only the owner's bits matter: the user who extracts the panel must be able to read, replace
    // and run it.
    EXPECT_EQ(modeOf(*r) & 0700, 0700u);
  }
}

// Takes one bin directory through three extractions: a first write, an unchanged payload and a
// changed panel. The panel's file name ends in eight hex digits that differ when its bytes do, so
// a changed panel gets a new path and does not overwrite the old file.
TEST(ExtractPanel, RewritesOnlyWhenThePayloadChanges) {
  panelEnv env;
  auto entries = std::make_shared<std::map<std::string, std::string>>();
  (*entries)[std::string(embedded::panelEntry)] = std::string(kMiB, 'a');
  (*entries)[std::string(embedded::agentEntryPrefix) + "amd64"] = std::string(kMiB + 1, 'l');
  (*entries)[std::string(embedded::agentEntryPrefix) + "arm64"] =
      std::string(10, 's');  // too short: skipped
  payloadFn payload = fakePayload(entries);

  auto first = tolm::panel::extractPanel(payload);
  ASSERT_TRUE(first.ok()) << first.err().message;
  std::string name = first->filename().string();
  // The length is asserted first, since substr(8) below throws on a name shorter than eight
  // characters.
  ASSERT_EQ(name.size(), std::string("tolmvps-").size() + 8);
  EXPECT_TRUE(name.starts_with("tolmvps-") && tolm::isLowerHex(name.substr(8), 8)) << name;
  fs::path bin = env.dataDir() / "bin";
  // The ten-byte arm64 entry is left out without failing the extraction, unlike a short panel
  // entry, which is an error.
  EXPECT_EQ(namesIn(bin / "dist"), std::vector<std::string>{"tolmvps-linux-amd64"});

  // Named like an earlier extraction, so that it shows when old ones are cleared away: not by the
  // unchanged call that follows, but by the later one that writes a new panel.
  ASSERT_TRUE(writeFile(bin / "tolmvps-0badc0de", "an older build"));
  fileId before = idOf(*first), agentBefore = idOf(bin / "dist" / "tolmvps-linux-amd64");
  auto second = tolm::panel::extractPanel(payload);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(idOf(*first), before) << "an unchanged payload was written again";
  EXPECT_EQ(idOf(bin / "dist" / "tolmvps-linux-amd64"), agentBefore);
  EXPECT_TRUE(fs::exists(bin / "tolmvps-0badc0de")) << "nothing is deleted without a rewrite";

  (*entries)[std::string(embedded::panelEntry)] = std::string(kMiB, 'b');
  auto third = tolm::panel::extractPanel(payload);
  ASSERT_TRUE(third.ok());
  EXPECT_NE(*third, *first);
  // Both the first extraction and the planted file are gone by now, while dist stays.
  EXPECT_EQ(namesIn(bin), (std::vector<std::string>{"dist", third->filename().string()}));
  EXPECT_EQ(readFile(*third), std::string(kMiB, 'b'));
}

// The real embedded stand-in, started as the desktop starts it.
class StandaloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A start may try every port of its run of ten: all of them are this
    // test's, or it could take one another test process holds.
    first_ = freePortRun(10);
    ASSERT_NE(first_, 0);
  }
  // Runs even when the test body ended early at a failed ASSERT, so no panel outlives its test.
  // Stopping one that the test already stopped has no effect.
  void TearDown() override {
    for (const auto& sa : started_) {
      sa.Stop();
      EXPECT_TRUE(processGone(sa.pid())) << "tolmvps " << sa.pid() << " is still there";
    }
    // The timings hold for the whole process; without this a shortened wait would carry over into
    // the next test.
    tolm::panel::setTimingsForTests({});
  }
  // Only a panel that this call started is recorded. One that was merely found belongs to somebody
  // else, and TearDown must leave it alone.
  result<tolm::panel::standalone> start(const std::optional<payloadFn>& payload = std::nullopt) {
    auto r = payload ? tolm::panel::startStandalone(stopSignal(), first_, *payload)
                     : tolm::panel::startStandalone(stopSignal(), first_);
    if (r && r->started()) started_.push_back(*r);
    return r;
  }

  panelEnv env_;
  std::uint16_t first_ = 0;
  std::vector<tolm::panel::standalone> started_;
};

TEST_F(StandaloneTest, StartsTheEmbeddedPanelAndStopsIt) {
  // Stops here when the test program carries no panel, before start() fails for that reason with a
  // less direct message.
  ASSERT_TRUE(embedded::entry(embedded::panelEntry).has_value());
  auto r = start();
  ASSERT_TRUE(r.ok()) << r.err().message;
  EXPECT_TRUE(r->started());
  EXPECT_EQ(r->URL, "http://127.0.0.1:" + std::to_string(first_) + "/");
  fs::path local = env_.dataDir() / "local";
  EXPECT_EQ(readFile(local / "desktop-key"), r->Key + "\n");
  EXPECT_TRUE(tolm::isLowerHex(r->Key, 64));
  EXPECT_TRUE(tolm::panel::panelResponds(first_));
  EXPECT_TRUE(fs::exists(local / "tolm.db"));
  EXPECT_NE(readFile(local / "panel.log").find("listening on 127.0.0.1:" + std::to_string(first_)),
            std::string::npos);
  EXPECT_TRUE(fs::exists(env_.dataDir() / "bin" / "dist" / "tolmvps-linux-amd64"));
  // A first start sets an admin password; other local users read every command line.
  std::vector<std::string> args = commandLineOf(r->pid());
  auto flag = std::find(args.begin(), args.end(), "-admin-pass");
  ASSERT_NE(flag, args.end()) << "a first start gives the panel an admin password";
  // flag[1] reads the argument after the flag, so there has to be one.
  ASSERT_NE(flag + 1, args.end());
  EXPECT_EQ(flag[1], "") << "the admin password is readable in the panel's command line";

  r->Stop();
  // Read straight after Stop, without waiting: Stop may not return before the end of the process
  // is recorded.
  ASSERT_TRUE(r->done().has_value());
  EXPECT_TRUE(r->done()->stopped());
  EXPECT_TRUE(processGone(r->pid()));
  EXPECT_FALSE(tolm::panel::panelResponds(first_));
  r->Stop();  // a second Stop does nothing

  // The second start keeps the key and the database, and the panel accepts the same key.
  std::string key = r->Key;
  // Not stopped by the test itself: start() has recorded it, so TearDown does that.
  auto again = start();
  ASSERT_TRUE(again.ok()) << again.err().message;
  EXPECT_EQ(again->Key, key);
}

// The key has the right length but the wrong case. Logging in with the returned key proves that
// the running panel was given the replacement and not the text first found in the file.
TEST_F(StandaloneTest, UpperCaseKeyIsReplacedAndPassedToThePanel) {
  fs::path local = env_.dataDir() / "local";
  fs::create_directories(local);
  std::string upper(64, 'A');
  ASSERT_TRUE(writeFile(local / "desktop-key", upper + "\n"));
  auto r = start();
  ASSERT_TRUE(r.ok()) << r.err().message;
  EXPECT_NE(r->Key, upper);
  EXPECT_TRUE(tolm::isLowerHex(r->Key, 64));
  EXPECT_EQ(readFile(local / "desktop-key"), r->Key + "\n");
  // The body is dropped and only the status code printed, so the output is exactly "200".
  RunResult login = curl({"-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "--data-binary",
                          "{\"key\":\"" + r->Key + "\"}", r->URL + "api/auth/desktop"});
  EXPECT_EQ(login.out, "200") << login.err;
}

TEST_F(StandaloneTest, ANonPanelListenerMovesThePanelToTheNextPort) {
  tolm::panel::panelTimings t;
  // The acceptor below listens but never answers. The kernel completes the connection, so the
  // probe gets through and then waits until this limit runs out.
  t.respondsLimit = 300ms;
  tolm::panel::setTimingsForTests(t);
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor squatter(io, {boost::asio::ip::make_address("127.0.0.1"), first_});
  auto r = start();
  ASSERT_TRUE(r.ok()) << r.err().message;
  EXPECT_EQ(r->URL, "http://127.0.0.1:" + std::to_string(first_ + 1) + "/");
}

TEST_F(StandaloneTest, APanelAlreadyRunningWithOurKeyIsReusedAndSurvivesStop) {
  fs::path other = env_.root() / "other";
  fs::create_directories(other);
  // Makes the key where the desktop will look for it. The start() below then finds the same key
  // that the running panel was given.
  std::string key = tolm::panel::localPanelKey(env_.dataDir() / "local").key;
  Child running = startStandin(other, first_, key);
  ASSERT_TRUE(waitForPort(first_, 10s, &running)) << running.log();
  auto r = start();
  ASSERT_TRUE(r.ok()) << r.err().message;
  EXPECT_FALSE(r->started());
  EXPECT_EQ(r->URL, "http://127.0.0.1:" + std::to_string(first_) + "/");
  EXPECT_EQ(r->Key, key);
  // Stop on a panel that was only found must do nothing; the two checks after it show that the
  // process still runs and still answers.
  r->Stop();
  EXPECT_TRUE(running.running());
  EXPECT_TRUE(tolm::panel::panelResponds(first_));
  EXPECT_FALSE(fs::exists(env_.dataDir() / "local" / "panel.log")) << "no panel was started";
}

// Holding another key, the panel cannot be told from any other program on the port, so the next
// port is used and both panels run side by side.
TEST_F(StandaloneTest, APanelWithAnotherKeyIsATakenPort) {
  fs::path other = env_.root() / "other";
  fs::create_directories(other);
  Child running = startStandin(other, first_, randomKey());
  ASSERT_TRUE(waitForPort(first_, 10s, &running)) << running.log();
  auto r = start();
  ASSERT_TRUE(r.ok()) << r.err().message;
  EXPECT_TRUE(r->started());
  EXPECT_EQ(r->URL, "http://127.0.0.1:" + std::to_string(first_ + 1) + "/");
  EXPECT_TRUE(running.running());
}

// Someone else's program answers on the first port as a panel would, and
// tries what it can to pass the proof. The desktop's own panel then starts
// on the next port, and the key never reaches that program.
TEST_F(StandaloneTest, AResponderThatCannotProveOurKeyNeverGetsIt) {
  // Made before any start so that the search of the responder's requests looks for the very key
  // start() will use; a good key already on disk is kept.
  std::string key = tolm::panel::localPanelKey(env_.dataDir() / "local").key;
  // A real panel holding our key, on a port of its own, to relay to.
  fs::path real = env_.root() / "real";
  fs::create_directories(real);
  std::uint16_t realPort = freePort();
  ASSERT_NE(realPort, 0);
  Child ours = startStandin(real, realPort, key);
  ASSERT_TRUE(waitForPort(realPort, 10s, &ours)) << ours.log();

  using answer = std::optional<ForeignPanel::answer>;
  // Lets f decide the reply to the proof request alone. Returning nullopt for other paths keeps
  // the usual answers, among them the public info that makes the responder look like a panel.
  auto onProof = [](std::function<answer(const ForeignPanel::request&)> f) {
    return [f](const ForeignPanel::request& r) -> answer {
      if (r.target != "/api/auth/desktop/proof") return std::nullopt;
      return f(r);
    };
  };
  struct Case {
    std::string name;
    ForeignPanel::override decide;
  } cases[] = {
      {"knows no proof", {}},
      {"a made-up proof", onProof([](const auto&) -> answer {
         return ForeignPanel::answer{200, R"({"proof":")" + randomKey() + R"("})"};
       })},
      {"the nonce given back as the proof", onProof([](const auto& r) -> answer {
         std::string body = r.body;
         // Renames just the field, seven characters with its quotes: {"nonce":"ab"} goes back as
         // {"proof":"ab"}. A check that only compared the proof with its own nonce would accept
         // this.
         if (auto at = body.find("\"nonce\""); at != std::string::npos)
           body.replace(at, 7, "\"proof\"");
         return ForeignPanel::answer{200, body};
       })},
      {"a proof that is not text", onProof([](const auto&) -> answer {
         return ForeignPanel::answer{200, R"({"proof":true})"};
       })},
      {"the real panel's proof, passed on", onProof([realPort](const auto& r) -> answer {
         // Passes the request on unchanged, so the reply is a proof made with the right key for
         // the very body the desktop sent. A proof that rested on those two alone would be
         // accepted from the wrong port.
         tolm::panel::httpRequest req;
         req.method = "POST";
         req.host = "127.0.0.1";
         req.port = realPort;
         req.target = r.target;
         req.body = r.body;
         auto res = tolm::panel::httpDo(stopSignal(), req, 10s, 4096);
         if (!res) return ForeignPanel::answer{502, "{}"};
         return ForeignPanel::answer{static_cast<unsigned>(res->status), res->body};
       })},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, because the next case listens on the same port.
    ForeignPanel foreign(first_, c.decide);
    ASSERT_EQ(foreign.error(), "") << c.name;
    auto r = start();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.err().message;
    EXPECT_TRUE(r->started()) << c.name;
    EXPECT_EQ(r->URL, "http://127.0.0.1:" + std::to_string(first_ + 1) + "/") << c.name;
    EXPECT_EQ(r->Key, key) << c.name;
    // Stopped here and not left to TearDown, so that the second port is free again for the next
    // case, which expects the same URL.
    r->Stop();
    bool asked = false;
    for (const auto& req : foreign.requests()) {
      asked = asked || req.target == "/api/auth/desktop/proof";
      // The login path, which takes the key in its body, must not be among the requests.
      EXPECT_TRUE(req.target == "/api/public/info" || req.target == "/api/auth/desktop/proof")
          << c.name << ": " << req.method << " " << req.target;
    }
    EXPECT_TRUE(asked) << c.name << ": the responder was never asked for its proof";
    EXPECT_FALSE(foreign.received(key)) << c.name << ": the key reached the responder";
  }
}

TEST_F(StandaloneTest, APanelThatExitsAtOnceIsReportedWithItsLog) {
  std::string script = "#!/bin/sh\necho \"panel says: $1 $2\"\necho 'boom' >&2\nexit 3\n";
  // Padded with # to exactly 1 MiB, the smallest panel extractPanel accepts. The script exits
  // before the padding, which the shell would read as a comment anyway.
  script += std::string(kMiB - script.size(), '#');
  auto entries = std::make_shared<std::map<std::string, std::string>>();
  (*entries)[std::string(embedded::panelEntry)] = script;
  auto r = start(fakePayload(entries));
  ASSERT_FALSE(r.ok());
  const std::string& msg = r.err().message;
  EXPECT_TRUE(msg.starts_with("本机面板启动后立即退出（exit status 3）\n")) << msg;
  // The script prints its first two arguments, which pins how the panel is called.
  EXPECT_NE(msg.find("panel says: server -addr"), std::string::npos) << msg;
  // Both output streams land in the log, and the line feed after the last word is trimmed off.
  EXPECT_TRUE(msg.ends_with("boom")) << msg;
}

// Each failed start used to leave its guard process and pipe behind.
TEST_F(StandaloneTest, FailedStartsLeaveNoProcessOrDescriptor) {
  std::string script = "#!/bin/sh\necho 'cannot start' >&2\nexit 1\n";
  script += std::string(kMiB - script.size(), '#');
  auto entries = std::make_shared<std::map<std::string, std::string>>();
  (*entries)[std::string(embedded::panelEntry)] = script;
  payloadFn payload = fakePayload(entries);
  // One start first, so that what lives for the whole process is there
  // already; then nothing of it may be left running or watched.
  ASSERT_FALSE(start(payload).ok());
  leftovers before;
  // Clearing up may go on after a failed start has returned, so the count is repeated until no
  // child and no watch is left. The lambda captures `before` by reference, which keeps the count
  // that met the condition as the baseline.
  ASSERT_TRUE(eventually(
      [&] {
        before = countLeftovers();
        return before.children == 0 && before.pidfds == 0;
      },
      20s))
      << before.children << " child processes, " << before.pidfds << " watched";
  // With one descriptor lost per start, the count would end up about five higher and the bound
  // below would not be met.
  for (int i = 0; i < 5; ++i) {
    auto r = start(payload);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.err().message.starts_with("本机面板启动后立即退出（exit status 1）"))
        << r.err().message;
  }
  // The first start's own descriptors may still be closing when `before` is
  // taken, so fewer is as good as the same; a leak grows with every start.
  leftovers after;
  EXPECT_TRUE(eventually(
      [&] {
        after = countLeftovers();
        return after.fds <= before.fds && after.pidfds == before.pidfds &&
               after.children == before.children;
      },
      20s))
      << "descriptors " << before.fds << " -> " << after.fds << " (watching a process "
      << before.pidfds << " -> " << after.pidfds << "), child processes " << before.children
      << " -> " << after.children;
}

TEST_F(StandaloneTest, APanelThatNeverAnswersIsStoppedAfterTheWait) {
  tolm::panel::panelTimings t;
  t.readyWait = 1s;
  tolm::panel::setTimingsForTests(t);
  // The shell writes down its own pid, and exec keeps that pid for sleep, so the file names the
  // process that must be gone. The relative path lands in the "local" directory, where the panel
  // is started.
  std::string script = "#!/bin/sh\necho $$ > sleeper.pid\necho waiting\nexec sleep 600\n";
  script += std::string(kMiB - script.size(), '#');
  auto entries = std::make_shared<std::map<std::string, std::string>>();
  (*entries)[std::string(embedded::panelEntry)] = script;
  auto r = start(fakePayload(entries));
  ASSERT_FALSE(r.ok());
  // The number in the message is fixed text: it says 20 seconds although the wait was set to one.
  EXPECT_EQ(r.err().message, "本机面板 20 秒内没有响应\nwaiting");
  std::string pid = readFile(env_.dataDir() / "local" / "sleeper.pid");
  ASSERT_FALSE(pid.empty());
  // stoi stops at the line feed that echo put after the number.
  EXPECT_TRUE(processGone(std::stoi(pid))) << "the panel that never answered still runs";
}

TEST_F(StandaloneTest, AllTenPortsTaken) {
  tolm::panel::panelTimings t;
  // Each held port takes the connection and stays silent, so a probe lasts the full limit; ten in
  // turn at 200 ms make about two seconds.
  t.respondsLimit = 200ms;
  tolm::panel::setTimingsForTests(t);
  boost::asio::io_context io;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> held;
  std::uint16_t base = 0;
  // Another process can take a port between the search and the bind, so up to 20 runs are tried.
  // Fewer than ten held means that a bind failed, since a full pass ends with ten.
  for (int attempt = 0; attempt < 20 && held.size() < 10; ++attempt) {
    // Lets go of a partly bound run, so the count starts at zero again.
    held.clear();
    base = freePortRun(10);
    try {
      for (int i = 0; i < 10; ++i) {
        held.push_back(std::make_unique<boost::asio::ip::tcp::acceptor>(
            io, boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"),
                                               static_cast<std::uint16_t>(base + i)}));
      }
    } catch (const boost::system::system_error&) {
      continue;
    }
  }
  ASSERT_EQ(held.size(), 10u);
  // start() reads first_, so the run held here replaces the one SetUp chose.
  first_ = base;
  auto r = start();
  ASSERT_FALSE(r.ok());
  // Both ends of the range are included: base to base + 9 are the ten ports tried, and base + 10
  // must not be used.
  EXPECT_EQ(r.err().message, "本机端口 " + std::to_string(base) + "–" + std::to_string(base + 9) +
                                 " 都被占用，无法启动面板");
}

}  // namespace
}  // namespace tolm::testing
