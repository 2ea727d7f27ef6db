/*
 * Starts real processes, mostly /bin/sh scripts and /bin/sleep, and checks their status, output,
 * input, environment and end on a POSIX system. A test builds a command, sets its streams, hands
 * it to start (mostly through started) and then compares what wait, output or endText report.
 * Where a whole process group must die, the script prints the pid of a background sleep, and the
 * test polls until that process is gone. Two tests go through the separate helper program, as they
 * need a process with a terminal, or one that can be killed while it has children.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "testenv.h"

namespace tolm::platform {
namespace {

using namespace std::chrono_literals;

command shell(const std::string& script, stopSignal stop = stopSignal()) {
  return hiddenCmd(std::move(stop), "/bin/sh", {"-c", script});
}

// A failed start is recorded without ending the test: the caller gets a default-made child, so no
// value is taken out of an error result.
child started(command cmd) {
  auto c = start(std::move(cmd));
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.err().message);
  return c.ok() ? std::move(c).value() : child();
}

// The first line the child writes into `buf`, once it is there.
pid_t pidFrom(const std::shared_ptr<limitedBuf>& buf) {
  EXPECT_TRUE(testenv::eventually([&] { return !buf->string().empty(); }));
  // stol stops at the line end, so later lines do no harm. On a buffer that stayed empty it
  // throws, which ends the test after the failed expectation above.
  return static_cast<pid_t>(std::stol(buf->string()));
}

TEST(childTest, exitStatus) {
  struct tc {
    const char* script;
    int want;
    const char* text;
  };
  // $$ is the shell's own pid, so the signal ends sh itself and the status is 128 plus the signal
  // number: SIGTERM is 15, giving 143. The text tells this apart from a plain exit code. SIGUSR1
  // shows that a signal may be given by number instead of by word.
  const std::vector<tc> cases = {
      {"exit 0", 0, "exit status 0"},
      {"exit 3", 3, "exit status 3"},
      {"exit 255", 255, "exit status 255"},
      {"kill -TERM $$", 128 + SIGTERM, "signal: terminated"},
      {"kill -KILL $$", 128 + SIGKILL, "signal: killed"},
      {"kill -USR1 $$", 128 + SIGUSR1, "signal: 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Every script runs twice: run gives back only the status, while endText needs a child to ask.
    auto r = run(shell(c.script));
    ASSERT_TRUE(r.ok()) << r.err().message;
    EXPECT_EQ(*r, c.want);
    child ch = started(shell(c.script));
    ch.wait();
    EXPECT_EQ(ch.endText(), c.text);
  }
}

// A program that cannot be executed, or a folder that cannot be entered, has to come back as an
// error of start itself, not as an exit status of a child that ran briefly.
TEST(childTest, startFailures) {
  testenv::tempDir dir;
  fs::path notRunnable = dir.path() / "script";
  std::ofstream(notRunnable) << "#!/bin/sh\n";
  // Without any execute bit the exec is refused even for root, so the case does not depend on who
  // runs the tests.
  fs::permissions(notRunnable, fs::perms(0644));
  struct tc {
    const char* name;
    command cmd;
    std::string want;
  };
  command badCwd = hiddenCmd(stopSignal(), "/bin/true", {});
  badCwd.cwd = dir.path() / "gone";
  command badFile = hiddenCmd(stopSignal(), "/bin/true", {});
  badFile.err = outputTo::toFile(dir.path() / "gone" / "log");
  std::vector<tc> cases;
  cases.push_back({"missing program", hiddenCmd(stopSignal(), "/no/such/prog", {}),
                   "启动 /no/such/prog 失败：No such file or directory"});
  cases.push_back({"not on PATH", hiddenCmd(stopSignal(), "tolm-no-such-program", {}),
                   "启动 tolm-no-such-program 失败：No such file or directory"});
  cases.push_back({"not executable", hiddenCmd(stopSignal(), notRunnable, {}),
                   "启动 " + notRunnable.string() + " 失败：Permission denied"});
  cases.push_back(
      {"missing cwd", std::move(badCwd), "启动 /bin/true 失败：No such file or directory"});
  // The expected text ends at the colon, so the reason for a log file that cannot be opened is
  // left open.
  cases.push_back({"bad log file", std::move(badFile), "启动 /bin/true 失败："});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = start(std::move(c.cmd));
    ASSERT_FALSE(r.ok());
    // rfind with position 0 matches only at the start, which makes this a prefix check.
    EXPECT_EQ(r.err().message.rfind(c.want, 0), 0u) << r.err().message;
  }
}

TEST(childTest, outputIsCompleteAfterWait) {
  // More than a pipe holds, so the copying must keep up while the child runs.
  const std::string big = "head -c 300000 /dev/zero | tr '\\0' a; ";
  struct tc {
    const char* name;
    std::string script;
    bool captureOut, captureErr, bufferErr;
    std::string wantOutput, wantBuf;
  };
  // In the second case the last line is 15 bytes: two blanks, ten letters and blank between, two
  // blanks, a line end. The buffer keeps its last kLimit bytes, so kLimit - 15 of them are 'a',
  // and the trailing white space is dropped from the text. Captured output works the other way
  // round: it keeps its beginning untrimmed, so beyond kCaptureLimit the "end" is lost. The
  // surplus 3 MiB must still be read, or the child would block on a full pipe and never exit.
  const std::vector<tc> cases = {
      {"stdout", big + "echo end", true, false, false, std::string(300000, 'a') + "end\n", ""},
      {"stderr into a buffer", "(" + big + ") >&2; echo '  last words  ' >&2", false, false, true,
       "", std::string(limitedBuf::kLimit - 15, 'a') + "  last words"},
      {"both captured", "echo one; echo two >&2", true, true, false, "one\ntwo\n", ""},
      {"nothing", "true", true, false, false, "", ""},
      {"beyond the limit",
       "head -c " + std::to_string(kCaptureLimit + (3 << 20)) + " /dev/zero | tr '\\0' a; echo end",
       true, false, false, std::string(kCaptureLimit, 'a'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made for every case, so that where stderr is not sent to it the check below proves it stayed
    // empty.
    auto buf = std::make_shared<limitedBuf>();
    command cmd = shell(c.script);
    if (c.captureOut) cmd.out = outputTo::captured();
    if (c.captureErr) cmd.err = outputTo::captured();
    if (c.bufferErr) cmd.err = outputTo::toBuffer(buf);
    child ch = started(std::move(cmd));
    EXPECT_EQ(ch.wait(), 0);
    EXPECT_EQ(ch.output(), c.wantOutput);
    EXPECT_EQ(buf->string(), c.wantBuf);
  }
}

TEST(childTest, leftoverProcessesDoNotHoldUpWaitAndDieOnStop) {
  // The background sleep keeps the output pipe open after sh has ended.
  command cmd = shell("sleep 1000 & echo $!; echo done");
  cmd.out = outputTo::captured();
  child ch = started(std::move(cmd));
  auto stop = bindChild(ch);
  // Waiting for the end of the pipe would last as long as the sleep, 1000 seconds. The time limit
  // turns that mistake into a nullopt, and so a failure, instead of a hang.
  EXPECT_EQ(ch.waitFor(20s), 0);
  std::istringstream lines(ch.output());
  pid_t leftover = 0;
  std::string last;
  lines >> leftover >> last;
  EXPECT_EQ(last, "done");
  ASSERT_GT(leftover, 0);
  // The sleep must have survived the end of sh, or its death after stop() would prove nothing.
  EXPECT_FALSE(testenv::processGone(leftover));
  stop();
  EXPECT_TRUE(testenv::eventually([&] { return testenv::processGone(leftover); }));
}

TEST(childTest, inputReachesStdin) {
  std::string big;
  // Numbered lines make a lost, doubled or swapped block change the text, which a run of one
  // letter would hide. At 3 MiB and more the input cannot fit in a pipe, so it has to be fed while
  // the output of cat is being drained.
  for (int i = 0; big.size() < (3 << 20); ++i) big += "line " + std::to_string(i) + "\n";
  struct tc {
    const char* name;
    std::optional<std::string> input;
    std::string script;
    std::string want;
  };
  // An empty input and no input at all both give cat an immediate end of file. In the last case sh
  // exits with the input unread, so the writing side meets a closed pipe; that must neither change
  // the status 0 nor end the test process with SIGPIPE.
  const std::vector<tc> cases = {
      {"large, echoed back", big, "cat", big},
      {"empty", "", "cat", ""},
      {"none: /dev/null", std::nullopt, "cat", ""},
      {"counted", "a\nb\nc\n", "wc -l", "3\n"},
      {"never read", big, "exit 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    command cmd = shell(c.script);
    cmd.input = c.input;
    cmd.out = outputTo::captured();
    child ch = started(std::move(cmd));
    EXPECT_EQ(ch.wait(), 0);
    EXPECT_EQ(ch.output(), c.want);
  }
}

TEST(childTest, environmentFolderAndLogFile) {
  testenv::tempDir dir;
  testenv::scopedEnv env;
  env.set("TOLM_TEST_OURS", "kept");
  env.set("TOLM_TEST_REPLACED", "old");
  fs::path log = dir.path() / "panel.log";
  // The second round writes to a log that already exists, which is what shows appending.
  for (int round = 0; round < 2; ++round) {
    // The grep counts the entries for the replaced name: 1 means the new value took the place of
    // the old one, where 2 would mean both were passed on.
    command cmd = shell(
        "echo \"$TOLM_TEST_OURS $TOLM_TEST_REPLACED $TOLM_TEST_NEW $(pwd)\"; "
        "env | grep -c '^TOLM_TEST_REPLACED='");
    cmd.env = {{"TOLM_TEST_REPLACED", "new"}, {"TOLM_TEST_NEW", "added"}};
    cmd.cwd = dir.path();
    cmd.out = outputTo::toFile(log);
    auto r = run(std::move(cmd));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 0);
  }
  std::string line = "kept new added " + dir.path().string() + "\n1\n";
  EXPECT_EQ(testenv::slurp(log), line + line) << "appended, not replaced";
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(childTest, childSeesOnlyStandardDescriptors) {
  // Not close-on-exec on purpose: start() must still keep it from the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  // open returns the lowest free number, so 0 to 2 must already be in use here for this to be an
  // extra descriptor.
  ASSERT_GE(leaked, 3);
  command cmd = shell("ls /proc/$$/fd");
  cmd.out = outputTo::captured();
  child ch = started(std::move(cmd));
  EXPECT_EQ(ch.wait(), 0);
  // A descriptor that slipped through would add a fourth line.
  EXPECT_EQ(ch.output(), "0\n1\n2\n");
  ::close(leaked);
}

TEST(childTest, childHasNoTerminal) {
  // `script` gives the helper a terminal of its own; the helper's child must
  // not be able to reach it.
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1)";
  // Opening /dev/tty fails in a process without a controlling terminal. The exec sits in a
  // subshell because a failed redirection of exec ends the shell it runs in, and the else branch
  // must still be reached.
  std::string inner = "if (exec 3<>/dev/tty) 2>/dev/null; then echo tty; else echo none; fi";
  // script passes this line to a shell, so the inner script is wrapped in single quotes and must
  // contain none itself.
  std::string outer = std::string(TOLM_CHILD_HELPER) + " tty '" + inner + "'";
  command cmd = hiddenCmd(stopSignal(), "/usr/bin/script", {"-qec", outer, "/dev/null"});
  cmd.out = outputTo::captured();
  child ch = started(std::move(cmd));
  EXPECT_EQ(ch.waitFor(20s), 0);
  // The helper puts the child's output in brackets. Only "[none" is looked for, since the terminal
  // may turn the line end after it into two characters.
  EXPECT_NE(ch.output().find("[none"), std::string::npos) << ch.output();
}

TEST(childTest, waitForTimesOutThenKillEndsIt) {
  child ch = started(hiddenCmd(stopSignal(), "/bin/sleep", {"1000"}));
  EXPECT_EQ(ch.waitFor(20ms), std::nullopt);
  EXPECT_FALSE(ch.exited());
  pollfd p{ch.exitFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "exitFd readable while the child runs";
  ch.kill();
  // 128 + 9 = 137. The later wait must give the same status again, although the process has
  // already been reaped.
  EXPECT_EQ(ch.waitFor(20s), 128 + SIGKILL);
  EXPECT_TRUE(ch.exited());
  EXPECT_EQ(ch.wait(), 128 + SIGKILL);
  // The descriptor taken before the kill is still valid and stays readable after the waits, so an
  // event loop cannot miss the exit by looking late.
  EXPECT_EQ(::poll(&p, 1, 0), 1);
}

TEST(childTest, exitFdWakesAnEventLoop) {
  command cmd = shell("read line; exit 7");
  cmd.input = "go\n";
  child ch = started(std::move(cmd));
  pollfd p{ch.exitFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  // Once the descriptor is readable the end must already be known, so a loop woken by it can call
  // wait without blocking.
  EXPECT_TRUE(ch.exited());
  EXPECT_EQ(ch.wait(), 7);
}

TEST(childTest, concurrentWaitersAgree) {
  child ch = started(hiddenCmd(stopSignal(), "/bin/sleep", {"1000"}));
  // -2 means a thread stored nothing and -3 that waitFor ran out of time; neither is a possible
  // status, so a failure shows which it was.
  std::atomic<int> seen[3] = {-2, -2, -2};
  std::vector<std::thread> waiters;
  waiters.emplace_back([&] { seen[0] = ch.wait(); });
  waiters.emplace_back([&] { seen[1] = ch.waitFor(60s).value_or(-3); });
  waiters.emplace_back([&] {
    while (!ch.exited()) std::this_thread::yield();
    seen[2] = ch.wait();
  });
  // The waiters may or may not be waiting yet when this runs; the status has to be the same in
  // either order.
  ch.kill();
  for (auto& t : waiters) t.join();
  for (auto& s : seen) EXPECT_EQ(s, 128 + SIGKILL);
}

TEST(childTest, stopSignalKillsTheWholeGroup) {
  struct tc {
    const char* name;
    std::function<stopSignal(stopSignal)> derive;
  };
  const std::vector<tc> cases = {
      {"own signal", [](stopSignal s) { return s; }},
      {"parent's signal", [](stopSignal s) { return s.child(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stopSignal root;
    auto buf = std::make_shared<limitedBuf>();
    // The closing wait keeps sh alive, so both processes are there to be killed and sh cannot end
    // with a status of its own.
    command cmd = shell("sleep 1000 & echo $!; wait", c.derive(root));
    cmd.out = outputTo::toBuffer(buf);
    child ch = started(std::move(cmd));
    // Read before firing, as it proves that the background process exists by then.
    pid_t grandchild = pidFrom(buf);
    root.fire();
    EXPECT_EQ(ch.waitFor(20s), 128 + SIGKILL);
    EXPECT_TRUE(testenv::eventually([&] { return testenv::processGone(grandchild); }));
  }
}

TEST(childTest, stopSignalFiredEarlyOrByDeadline) {
  stopSignal fired;
  fired.fire();
  // A signal that has already fired does not make start fail: the child is started and then
  // killed, as with the one that fires after 10 ms.
  for (stopSignal s : {fired, stopSignal().childFor(10ms)}) {
    child ch = started(hiddenCmd(s, "/bin/sleep", {"1000"}));
    EXPECT_EQ(ch.waitFor(20s), 128 + SIGKILL);
  }
}

TEST(childTest, stopFunctionKillsTheGroupOnce) {
  auto buf = std::make_shared<limitedBuf>();
  command cmd = shell("sleep 1000 & echo $!; wait");
  cmd.out = outputTo::toBuffer(buf);
  child ch = started(std::move(cmd));
  auto stop = bindChild(ch);
  pid_t grandchild = pidFrom(buf);
  EXPECT_FALSE(ch.exited());
  stop();
  EXPECT_EQ(ch.waitFor(20s), 128 + SIGKILL);
  EXPECT_TRUE(testenv::eventually([&] { return testenv::processGone(grandchild); }));

  // Later calls do nothing, even to a new child.
  child next = started(hiddenCmd(stopSignal(), "/bin/sleep", {"1000"}));
  // The number of a finished group can be given to new processes, so a second real kill might hit
  // a stranger.
  stop();
  EXPECT_EQ(next.waitFor(20ms), std::nullopt);
  next.kill();
  EXPECT_EQ(next.wait(), 128 + SIGKILL);
}

TEST(childTest, droppedChildIsReapedInTheBackground) {
  pid_t pid;
  {
    command cmd = shell("read line");
    // The end of input makes read return at once, so sh exits without being killed, and no one
    // here calls wait for it.
    cmd.input = "";
    child ch = started(std::move(cmd));
    pid = ch.pid();
  }
  // Gone entirely: a zombie would still answer kill(pid, 0).
  EXPECT_TRUE(testenv::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST(childTest, outlivesTheThreadThatStartedIt) {
  // PR_SET_PDEATHSIG follows the forking thread: a child forked by this
  // short-lived thread would be killed as the thread ends.
  child ch;
  std::thread([&] { ch = started(hiddenCmd(stopSignal(), "/bin/sleep", {"1000"})); }).join();
  EXPECT_EQ(ch.waitFor(200ms), std::nullopt);
  ch.kill();
  EXPECT_EQ(ch.wait(), 128 + SIGKILL);
}

// The real thing: a process that started a child is killed outright, and the
// child (with bindChild, the rest of its group too) must go with it.
TEST(childTest, childrenDieWithTheirParent) {
  // Orphans come to us, so their exit can be seen and reaped here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct tc {
    const char* mode;
    std::size_t processes;
  };
  // In bind mode the helper writes two pids, its sh and the background sleep of that sh; in plain
  // mode it writes the one sleep.
  for (const auto& c : std::vector<tc>{{"bind", 2}, {"plain", 1}}) {
    SCOPED_TRACE(c.mode);
    testenv::tempDir dir;
    fs::path pidFile = dir.path() / "pids";
    child helper = started(hiddenCmd(stopSignal(), TOLM_CHILD_HELPER, {c.mode, pidFile.string()}));
    // The helper writes the file atomically, so once it exists it holds all the pids. Watching for
    // the helper's exit as well ends the wait early if it fails.
    ASSERT_TRUE(testenv::eventually([&] { return fs::exists(pidFile) || helper.exited(); }));
    ASSERT_FALSE(helper.exited()) << "the helper failed";
    std::istringstream in(testenv::slurp(pidFile));
    std::vector<pid_t> pids;
    for (pid_t p; in >> p;) pids.push_back(p);
    ASSERT_EQ(pids.size(), c.processes);
    for (pid_t p : pids) EXPECT_FALSE(testenv::processGone(p)) << p;

    // This reaches the helper's pid alone, so the deaths checked below are not caused by this
    // signal directly.
    ASSERT_EQ(::kill(helper.pid(), SIGKILL), 0);
    EXPECT_EQ(helper.wait(), 128 + SIGKILL);
    for (pid_t p : pids) {
      EXPECT_TRUE(testenv::eventually([&] {
        ::waitpid(p, nullptr, WNOHANG);
        // An ended orphan stays a zombie until it is reaped, hence the waitpid in each round.
        // Until the process is ours and has ended that call does nothing, and the next round tries
        // again.
        return testenv::processGone(p);
      })) << p;
    }
  }
}

}  // namespace
}  // namespace tolm::platform
