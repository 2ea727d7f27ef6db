// The panel's shell code run by real dash, bash and busybox sh: the sampling
// functions of a session, and the record script with its install and
// removal against a stand-in crontab that keeps its table in a file: the
// crontab and the home folder read exactly as before removal, and a write
// that fails (a full disk: file size limit 0, SIGXFSZ ignored) changes
// nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fixtures/process.h"
#include "fixtures/temp_dir.h"
#include "reading.h"
#include "recorder.h"
#include "scripts.h"
#include "shfiles.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;

struct Shell {
  std::string name;
  std::vector<std::string> argv;
};

std::vector<Shell> shells() {
  std::vector<Shell> out;
  for (const Shell& s : {Shell{"dash", {"/usr/bin/dash", "-s"}},
                         Shell{"bash", {"/usr/bin/bash", "--posix", "-s"}},
                         Shell{"busybox", {"/usr/bin/busybox", "sh", "-s"}}})
    if (fs::exists(s.argv[0])) out.push_back(s);
  return out;
}

class RecorderTest : public ::testing::TestWithParam<Shell> {
 protected:
  void SetUp() override {
    home_ = dir_.path() / "home";
    bin_ = dir_.path() / "bin";
    spool_ = dir_.path() / "spool";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    // As cron's crontab behaves: -l fails without a table, a file or "-"
    // replaces it whole, -r removes it.
    ASSERT_TRUE(writeFile(bin_ / "crontab",
                          "#!/bin/sh\n"
                          "s='" + spool_.string() + "'\n"
                          "[ ! -e \"$s.refuse\" ] || [ \"$1\" = -l ] || { echo refused >&2; exit 1; }\n"
                          "case $1 in\n"
                          "  -l) [ -f \"$s\" ] || { echo \"no crontab for $USER\" >&2; exit 1; }; cat \"$s\" ;;\n"
                          "  -r) [ -f \"$s\" ] || exit 1; rm -f \"$s\" ;;\n"
                          "  -) cat > \"$s.new\" && mv \"$s.new\" \"$s\" ;;\n"
                          "  *) cat \"$1\" > \"$s.new\" && mv \"$s.new\" \"$s\" ;;\n"
                          "esac\n"));
    fs::permissions(bin_ / "crontab", fs::perms::owner_all);
  }

  // Runs `script` in the shell under test, as the session's sh -s would.
  RunResult sh(const std::string& script) {
    return run(GetParam().argv,
               {.input = script,
                .env = {"HOME=" + home_.string(), "PATH=" + bin_.string() + ":/usr/bin:/bin",
                        "LC_ALL=C"}});
  }
  // The same with every write failing as on a full disk.
  RunResult shFull(const std::string& script) { return sh("trap '' XFSZ\nulimit -f 0\n" + script); }

  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const fs::path& root : {home_, spool_.parent_path()})
      for (const auto& e : fs::recursive_directory_iterator(root))
        out[e.path().string()] = e.is_regular_file() ? readFile(e.path()) : "<dir>";
    return out;
  }
  std::string crontab() const { return fs::exists(spool_) ? readFile(spool_) : "<none>"; }

  TempDir dir_{"tolm-recorder-"};
  fs::path home_, bin_, spool_;
};

TEST_P(RecorderTest, TheSamplingFunctionsReadThisMachine) {
  RunResult r = sh(std::string(tolmvps::sessionPrelude()) + std::string(tolmvps::kSampleCall));
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(r.err, "");
  // The prelude's own end line, then the look's.
  std::string_view out = r.out;
  ASSERT_EQ(out.substr(0, 9), "TV_END=1\n");
  ASSERT_GE(out.size(), 18u);
  EXPECT_EQ(out.substr(out.size() - 9), "TV_END=1\n");
  auto reading = tolmvps::parseReading(out);
  ASSERT_TRUE(reading) << reading.err().message << "\n" << r.out;
  EXPECT_GT(reading->memTotal, 0u);
  EXPECT_GT(reading->cpu.total, 0u);
  EXPECT_GT(reading->uptime, 0);
  EXPECT_FALSE(reading->mounts.empty());
  EXPECT_EQ(reading->kernel.rfind("Linux ", 0), 0u) << reading->kernel;
}

TEST_P(RecorderTest, PlacedAndRemovedLeavingTheCrontabAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> table;
  } cases[] = {
      {"no crontab", std::nullopt},
      {"an empty one", ""},
      {"the user's lines", "MAILTO=me@example.org\n# nightly\n0 3 * * * /usr/bin/true  \n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(spool_);
    if (c.table) ASSERT_TRUE(writeFile(spool_, *c.table));
    auto before = files();

    RunResult placed = sh(tolmvps::recorderInstallCall());
    ASSERT_TRUE(placed.ok()) << placed.err;
    EXPECT_TRUE(tolmvps::recorderOutcome(placed.out)) << placed.out << placed.err;
    EXPECT_EQ(crontab(), c.table.value_or("") + std::string(tolmvps::kCronLine) + "\n");
    EXPECT_EQ(readFile(home_ / ".tolm-record" / "record.sh"),
              std::string(*tolmvps::shellFile("record.sh")));
    // A second install changes nothing.
    auto placedFiles = files();
    EXPECT_TRUE(tolmvps::recorderOutcome(sh(tolmvps::recorderInstallCall()).out));
    EXPECT_EQ(files(), placedFiles);

    RunResult removed = sh(tolmvps::recorderRemoveCall());
    EXPECT_TRUE(tolmvps::recorderOutcome(removed.out)) << removed.out << removed.err;
    EXPECT_EQ(crontab(), c.table.value_or("<none>"));
    EXPECT_EQ(files(), before);
  }
}

TEST_P(RecorderTest, AFailedWriteChangesNothing) {
  std::string table = "0 3 * * * /usr/bin/true\n";
  ASSERT_TRUE(writeFile(spool_, table));
  auto before = files();
  // Placing it on a full disk.
  RunResult full = shFull(tolmvps::recorderInstallCall());
  auto outcome = tolmvps::recorderOutcome(full.out);
  ASSERT_FALSE(outcome) << full.out;
  EXPECT_NE(outcome.err().message.find("磁盘"), std::string::npos) << outcome.err().message;
  EXPECT_EQ(files(), before);
  // A crontab that refuses the change.
  ASSERT_TRUE(writeFile(spool_.string() + ".refuse", ""));
  EXPECT_FALSE(tolmvps::recorderOutcome(sh(tolmvps::recorderInstallCall()).out));
  fs::remove(spool_.string() + ".refuse");
  EXPECT_EQ(crontab(), table);
  EXPECT_FALSE(fs::exists(home_ / ".tolm-record"));

  // Removing it on a full disk keeps it whole, to be removed later.
  ASSERT_TRUE(tolmvps::recorderOutcome(sh(tolmvps::recorderInstallCall()).out));
  auto placed = files();
  EXPECT_FALSE(tolmvps::recorderOutcome(shFull(tolmvps::recorderRemoveCall()).out));
  EXPECT_EQ(files(), placed);
  EXPECT_TRUE(tolmvps::recorderOutcome(sh(tolmvps::recorderRemoveCall()).out));
  EXPECT_EQ(files(), before);
}

TEST_P(RecorderTest, APlacingCutOffIsFinishedByTheNext) {
  std::string table = "0 3 * * * /usr/bin/true\n";
  ASSERT_TRUE(writeFile(spool_, table));
  auto before = files();
  // Killed after writing its copies, before the script was in place; an
  // earlier try had seen no crontab at all.
  fs::create_directories(home_ / ".tolm-record");
  ASSERT_TRUE(writeFile(home_ / ".tolm-record" / "record.sh.tmp", "# half"));
  ASSERT_TRUE(writeFile(home_ / ".tolm-record" / "cron.old", table));
  ASSERT_TRUE(writeFile(home_ / ".tolm-record" / "no-crontab", ""));
  RunResult placed = sh(tolmvps::recorderInstallCall());
  EXPECT_TRUE(tolmvps::recorderOutcome(placed.out)) << placed.out << placed.err;
  EXPECT_EQ(crontab(), table + std::string(tolmvps::kCronLine) + "\n");
  EXPECT_TRUE(tolmvps::recorderOutcome(sh(tolmvps::recorderRemoveCall()).out));
  EXPECT_EQ(crontab(), table);
  EXPECT_EQ(files(), before);
}

TEST_P(RecorderTest, ForeignFolderIsLeftAlone) {
  fs::create_directories(home_ / ".tolm-record");
  ASSERT_TRUE(writeFile(home_ / ".tolm-record" / "notes", "mine"));
  auto before = files();
  EXPECT_FALSE(tolmvps::recorderOutcome(sh(tolmvps::recorderInstallCall()).out));
  EXPECT_TRUE(tolmvps::recorderOutcome(sh(tolmvps::recorderRemoveCall()).out));
  EXPECT_EQ(files(), before);
}

TEST_P(RecorderTest, TheScriptsLinesComeBackAsSamples) {
  ASSERT_TRUE(tolmvps::recorderOutcome(sh(tolmvps::recorderInstallCall()).out));
  fs::path script = home_ / ".tolm-record" / "record.sh";
  fs::path log = home_ / ".tolm-record" / "status.log";
  // Three minutes as cron runs them, then a line cut short by a full disk,
  // and lines from before the history's last sample.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sh(". '" + script.string() + "'\n").ok());
  std::string lines = readFile(log);
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
  auto times = [&] {
    std::vector<long long> t;
    for (std::size_t at = 0; (at = lines.find("TVR1 ", at)) != std::string::npos; at += 5)
      t.push_back(std::stoll(lines.substr(at + 5)));
    return t;
  }();
  // Consecutive minutes, rewritten so that each line is a minute apart.
  std::string minutes;
  for (int i = 0; i < 3; ++i) {
    std::size_t start = 0;
    for (int k = 0; k < i; ++k) start = lines.find('\n', start) + 1;
    std::string line = lines.substr(start, lines.find('\n', start) - start);
    line.replace(5, std::to_string(times[i]).size(), std::to_string(times[0] + 60 * i));
    minutes += line + "\n";
  }
  minutes += "TVR1 " + std::to_string(times[0] + 180) + " cpu 1 2 3\n";  // cut short
  // A file that is not ours to trust: lines far too long, however many.
  for (int i = 0; i < 3000; ++i)
    minutes += "TVR1 " + std::to_string(times[0] + 200 + i) + " " + std::string(1000, '9') + "\n";
  ASSERT_TRUE(writeFile(log, minutes));
  RunResult back = sh(tolmvps::recorderBacklogCall(times[0]));
  ASSERT_TRUE(back.ok()) << back.err;
  EXPECT_LT(back.out.size(), tolmvps::kBacklogLimit);
  auto samples = tolmvps::parseBacklog(back.out, times[0]);
  ASSERT_EQ(samples.size(), 2u) << back.out;
  EXPECT_EQ(samples[0].t, times[0] + 60);
  EXPECT_EQ(samples[1].t, times[0] + 120);
  // Rates against the line before, the one at the history's last sample.
  for (const auto& s : samples) {
    EXPECT_GT(s.memTotal, 0);
    EXPECT_LE(s.cpu, 100);
    EXPECT_GE(s.rx, 0);
    EXPECT_GE(s.tx, 0);
    EXPECT_GT(s.diskTotal, 0);
  }
}

TEST_P(RecorderTest, TheLogStaysBounded) {
  ASSERT_TRUE(tolmvps::recorderOutcome(sh(tolmvps::recorderInstallCall()).out));
  fs::path log = home_ / ".tolm-record" / "status.log";
  std::string many;
  for (int i = 0; i < 1500; ++i) many += "TVR1 " + std::to_string(1000 + i) + " old\n";
  ASSERT_TRUE(writeFile(log, many));
  ASSERT_TRUE(sh(". '" + (home_ / ".tolm-record" / "record.sh").string() + "'\n").ok());
  std::string kept = readFile(log);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 1440);
  EXPECT_EQ(kept.find("TVR1 1000 "), std::string::npos);
  EXPECT_NE(kept.rfind("TVR1 1499 "), std::string::npos);
  // On a full disk nothing of the log is lost.
  many += "TVR1 9999 x\n";
  ASSERT_TRUE(writeFile(log, many));
  shFull(". '" + (home_ / ".tolm-record" / "record.sh").string() + "'\n");
  EXPECT_EQ(readFile(log), many);
  EXPECT_FALSE(fs::exists(log.string() + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(Shells, RecorderTest, ::testing::ValuesIn(shells()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tolm::testing
