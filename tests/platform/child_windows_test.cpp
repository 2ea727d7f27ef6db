/*
 * Runs the same kind of checks on Windows: status, arguments, output, input, environment and the
 * killing of process trees. The children are runs of a helper program whose first argument picks
 * what it does, such as echo, print or sleep. Tests build a command with helper, start it through
 * started and compare what the child reports after wait. Where a tree must die, the helper starts
 * a second process and prints its pid, which the test then watches until it is gone.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "testenv_windows.h"

namespace tolm::platform {
namespace {

using namespace std::chrono_literals;

// The status of a killed child is 137, the number a shell reports for SIGKILL, so callers see the
// same value on both systems.
constexpr int kKilled = 128 + 9;

command helper(std::vector<std::string> args, stopSignal stop = stopSignal()) {
  return hiddenCmd(std::move(stop), TOLM_CHILD_HELPER, std::move(args));
}

child started(command cmd) {
  auto c = start(std::move(cmd));
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.err().message);
  return c.ok() ? std::move(c).value() : child();
}

// The first line the child writes into `buf`, once it is there.
DWORD pidFrom(const std::shared_ptr<limitedBuf>& buf) {
  EXPECT_TRUE(testenv::eventually([&] { return !buf->string().empty(); }));
  return static_cast<DWORD>(std::stoul(buf->string()));
}

TEST(childTest, exitStatus) {
  for (int code : {0, 3, 255}) {
    SCOPED_TRACE(code);
    child ch = started(helper({"exit", std::to_string(code)}));
    EXPECT_EQ(ch.wait(), code);
    EXPECT_EQ(ch.endText(), "exit status " + std::to_string(code));
    EXPECT_TRUE(ch.exited());
  }
  // A default-made child has no process behind it; wait returns -1 at once instead of blocking.
  EXPECT_EQ(child().wait(), -1);
}

TEST(childTest, startFailures) {
  // The first is a bare name that has to be searched for, the second a full path whose characters
  // must come back unharmed in the message.
  for (fs::path program : {fs::path(L"no-such-program-here"), fs::path(L"C:\\没有\\this.exe")}) {
    auto c = start(hiddenCmd(stopSignal(), program, {}));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.err().message.rfind("启动 " + utf8(program) + " 失败：", 0), 0u)
        << c.err().message;
  }
}

// Arguments reach the child as they were, however they are quoted.
TEST(childTest, argumentsArriveIntact) {
  const std::vector<std::string> args = {
      "plain", "with space", "", "quote\"inside", "trailing\\", "C:\\Program Files\\",
      "a\\\\\"b", "中文 路径", "tab\there", "--opt=x y",
  };
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), args.begin(), args.end());
  command cmd = helper(all);
  cmd.out = outputTo::captured();
  child ch = started(std::move(cmd));
  EXPECT_EQ(ch.wait(), 0);
  std::string want;
  for (const auto& a : args) want += a + "\n";
  EXPECT_EQ(ch.output(), want);
}

// A program whose own path has spaces and Chinese characters.
TEST(childTest, programPathWithSpacesAndChinese) {
  testenv::tempDir dir;
  const fs::path exe = testenv::helperAt(dir.path() / L"程序 文件" / L"帮手 helper.exe");
  // Were the path split at a blank, its pieces would show up as arguments; only x may be printed.
  command cmd = hiddenCmd(stopSignal(), exe, {"args", "x"});
  cmd.out = outputTo::captured();
  child ch = started(std::move(cmd));
  EXPECT_EQ(ch.wait(), 0);
  EXPECT_EQ(ch.output(), "x\n");
}

TEST(childTest, outputIsCompleteAfterWait) {
  struct tc {
    const char* name;
    bool both;
  };
  for (const auto& c : std::vector<tc>{{"stdout", false}, {"stdout and stderr", true}}) {
    SCOPED_TRACE(c.name);
    command cmd = helper({"print", "300000"});
    cmd.out = outputTo::captured();
    if (c.both) cmd.err = outputTo::captured();
    child ch = started(std::move(cmd));
    EXPECT_EQ(ch.wait(), 0);
    const std::string out = ch.output();
    // Letters are counted rather than the text compared, because the order in which the two
    // streams mix is not fixed. Without capture none of the 'e' bytes may show up.
    EXPECT_EQ(std::count(out.begin(), out.end(), 'o'), 300000);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'e'), c.both ? 300000 : 0);
  }
  auto tail = std::make_shared<limitedBuf>();
  command cmd = helper({"print", "5000"});
  cmd.err = outputTo::toBuffer(tail);
  child ch = started(std::move(cmd));
  EXPECT_EQ(ch.wait(), 0);
  // 5000 bytes go in and 2000 remain, the most this buffer keeps. wait must also have finished
  // copying into a buffer that belongs to the caller.
  EXPECT_EQ(tail->string(), std::string(2000, 'e'));
}

TEST(childTest, inputReachesStdin) {
  // The helper writes back each block as it reads it. With 3 MiB, sending all the input before
  // reading any output would leave both sides blocked on full pipes.
  for (const std::string& input : {std::string(), std::string("one line\n"),
                                   std::string(3 << 20, 'x')}) {
    SCOPED_TRACE(input.size());
    command cmd = helper({"echo"});
    cmd.input = input;
    cmd.out = outputTo::captured();
    child ch = started(std::move(cmd));
    EXPECT_EQ(ch.wait(), 0);
    EXPECT_EQ(ch.output(), input);
  }
  // Without input the child reads an empty stream, never ours.
  command cmd = helper({"echo"});
  cmd.out = outputTo::captured();
  child ch = started(std::move(cmd));
  // The time limit matters here: a child that got our own stdin could wait on it for ever.
  EXPECT_EQ(ch.waitFor(20s), 0);
  EXPECT_EQ(ch.output(), "");
}

TEST(childTest, environmentFolderAndLogFile) {
  testenv::tempDir dir;
  const fs::path cwd = dir.path() / L"工作 目录";
  fs::create_directories(cwd);
  command env = helper({"env", "TOLM_TEST_VALUE"});
  env.env = {{"TOLM_TEST_VALUE", "值 with space"}};
  env.out = outputTo::captured();
  child a = started(std::move(env));
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(a.output(), "值 with space");

  command where = helper({"cwd"});
  where.cwd = cwd;
  const fs::path log = dir.path() / L"日志.log";
  where.out = outputTo::toFile(log);
  // The command is passed as a copy, so the same one can be started twice.
  for (int i = 0; i < 2; ++i) {
    child b = started(where);
    EXPECT_EQ(b.wait(), 0);
  }
  // The helper prints its folder without a line end, so two runs leave the path twice in a row.
  EXPECT_EQ(testenv::slurp(log), utf8(cwd) + utf8(cwd)) << "the log is appended to";
}

TEST(childTest, waitForTimesOutThenKillEndsIt) {
  child ch = started(helper({"sleep"}));
  EXPECT_EQ(ch.waitFor(50ms), std::nullopt);
  EXPECT_FALSE(ch.exited());
  // There is no end to describe while the child runs, so the text is empty.
  EXPECT_EQ(ch.endText(), "");
  ch.kill();
  EXPECT_EQ(ch.wait(), kKilled);
  EXPECT_EQ(ch.endText(), "signal: killed");
}

TEST(childTest, concurrentWaitersAgree) {
  child ch = started(helper({"sleep"}));
  std::vector<int> seen(4, 0);
  std::vector<std::thread> waiters;
  // s refers to an element of seen, so each thread writes its own int and the capture outlives the
  // loop step. The values are read only after the joins.
  for (auto& s : seen) waiters.emplace_back([&] { s = ch.wait(); });
  ch.kill();
  for (auto& t : waiters) t.join();
  for (int s : seen) EXPECT_EQ(s, kKilled);
}

// The job holds the child's own children: they go when the child is stopped.
TEST(childTest, stopSignalKillsTheWholeTree) {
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
    command cmd = helper({"spawn"}, c.derive(root));
    cmd.out = outputTo::toBuffer(buf);
    child ch = started(std::move(cmd));
    const DWORD grandchild = pidFrom(buf);
    // Shows that the second process was alive before the signal, or its absence afterwards would
    // prove nothing.
    EXPECT_FALSE(testenv::processGone(grandchild));
    root.fire();
    EXPECT_EQ(ch.waitFor(20s), kKilled);
    EXPECT_TRUE(testenv::eventually([&] { return testenv::processGone(grandchild); }));
  }
}

TEST(childTest, stopSignalFiredEarlyOrByDeadline) {
  stopSignal fired;
  fired.fire();
  // One signal has fired before the start, the other fires by itself after 10 ms. In both cases
  // start succeeds and the child is then killed.
  for (stopSignal s : {fired, stopSignal().childFor(10ms)}) {
    child ch = started(helper({"sleep"}, s));
    EXPECT_EQ(ch.waitFor(20s), kKilled);
  }
}

TEST(childTest, stopFunctionKillsTheTreeOnce) {
  auto buf = std::make_shared<limitedBuf>();
  command cmd = helper({"spawn"});
  cmd.out = outputTo::toBuffer(buf);
  child ch = started(std::move(cmd));
  auto stop = bindChild(ch);
  const DWORD grandchild = pidFrom(buf);
  EXPECT_FALSE(ch.exited());
  stop();
  EXPECT_EQ(ch.waitFor(20s), kKilled);
  EXPECT_TRUE(testenv::eventually([&] { return testenv::processGone(grandchild); }));

  // Later calls do nothing, even to a new child.
  child next = started(helper({"sleep"}));
  // The first tree is already dead, so this call must find nothing left to do.
  stop();
  EXPECT_EQ(next.waitFor(20ms), std::nullopt);
  next.kill();
  EXPECT_EQ(next.wait(), kKilled);
}

TEST(childTest, outlivesTheThreadThatStartedIt) {
  child ch;
  std::thread([&] { ch = started(helper({"sleep"})); }).join();
  // Still running 200 ms after the starting thread has ended, so its life is not tied to that
  // thread.
  EXPECT_EQ(ch.waitFor(200ms), std::nullopt);
  ch.kill();
  EXPECT_EQ(ch.wait(), kKilled);
}

// The real thing: a process that bound a child is killed outright (not its
// job), and the child must go with it.
TEST(childTest, boundChildrenDieWithTheirParent) {
  testenv::tempDir dir;
  const fs::path pidFile = dir.path() / L"进程 pids";
  child parent = started(helper({"bind", utf8(pidFile)}));
  // The file is written atomically, so its presence means the whole pid is in it. Looking for the
  // parent's exit too avoids waiting out the time limit when the helper fails.
  ASSERT_TRUE(testenv::eventually([&] { return fs::exists(pidFile) || parent.exited(); }));
  ASSERT_FALSE(parent.exited()) << "the helper failed";
  const DWORD bound = static_cast<DWORD>(std::stoul(testenv::slurp(pidFile)));
  EXPECT_FALSE(testenv::processGone(bound));

  // A handle opened here ends that one process, without going through child::kill.
  sys::handle p(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(parent.pid())));
  ASSERT_TRUE(p);
  ASSERT_TRUE(::TerminateProcess(p.get(), 9));
  // The 9 is the exit code given to TerminateProcess, not 137, which confirms that the parent died
  // from this call.
  EXPECT_EQ(parent.wait(), 9);
  EXPECT_TRUE(testenv::eventually([&] { return testenv::processGone(bound); }));
}

}  // namespace
}  // namespace tolm::platform
