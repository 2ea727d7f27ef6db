// The panel's child processes on Windows, with a Windows program standing in
// for the shell at the other end of ssh.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "proc.h"

namespace tolmvps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a helper program as the child process, sends it command lines and checks how proc reads its
// replies, reports its end and kills it. A reply is whatever comes before the end line, so a test
// writes "end" to close one and then calls readUntil. Each test owns its child, and the last one
// relies on the child being ended when its proc goes out of scope.
constexpr std::string_view kEnd = "@@end";
constexpr std::size_t kLimit = 64 * 1024;

// Turns a duration into the absolute deadline that proc takes, counted from the moment of the
// call.
proc::clock::time_point in(std::chrono::milliseconds d) { return proc::clock::now() + d; }

// A failed start is recorded as a test failure and gives back an empty proc, which started() tells
// apart.
proc startShell(std::vector<std::string> env = {}) {
  auto p = proc::start({TOLM_SHELL_HELPER}, env);
  EXPECT_TRUE(p) << (p ? "" : p.err().message);
  return p ? std::move(*p) : proc();
}

// A process object can outlive its process while a handle is open, so a successful open proves
// nothing; the wait of 0 ms asks whether it has exited.
bool processGone(DWORD pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  bool gone = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return gone;
}

TEST(ProcWindows, AnswersUpToTheEndLineAndKeepsTheRest) {
  proc p = startShell({"LC_ALL=C"});
  ASSERT_TRUE(p.started());
  // Two replies in one write: the second stays for the next read.
  ASSERT_TRUE(p.write("say one\nenv LC_ALL\nend\nsay two\nend\n", in(10s)));
  std::string got;
  ASSERT_EQ(p.readUntil(kEnd, kLimit, in(10s), got), proc::readEnd::ok);
  EXPECT_EQ(got, "one\nC\n");
  ASSERT_EQ(p.readUntil(kEnd, kLimit, in(10s), got), proc::readEnd::ok);
  EXPECT_EQ(got, "two\n");
  ASSERT_TRUE(p.write("end\n", in(10s)));
  ASSERT_EQ(p.readUntil(kEnd, kLimit, in(10s), got), proc::readEnd::ok);
  // `got` still held "two\n", so an empty reply must replace the old text.
  EXPECT_EQ(got, "");
}

TEST(ProcWindows, ErrorOutputIsKeptWhileReading) {
  proc p = startShell();
  ASSERT_TRUE(p.write("warn 连接被拒绝\nsay x\nend\n", in(10s)));
  std::string got;
  ASSERT_EQ(p.readUntil(kEnd, kLimit, in(10s), got), proc::readEnd::ok);
  ASSERT_TRUE(p.write("quit 0\n", in(10s)));
  // The child's end is awaited before its error output is examined.
  EXPECT_TRUE(p.waitEnd(10s));
  EXPECT_NE(p.errTail().find("连接被拒绝"), std::string::npos) << p.errTail();
}

TEST(ProcWindows, SilenceEndAndFloodAreTold) {
  struct testCase {
    const char* name;
    std::string input;
    proc::readEnd want;
  };
  const testCase cases[] = {
      {"silence", "hang\n", proc::readEnd::timeout},
      {"end", "say last words\nquit 7\n", proc::readEnd::eof},
      {"flood", "flood 200000\n", proc::readEnd::overflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proc p = startShell();
    ASSERT_TRUE(p.write(c.input, in(10s)));
    std::string got;
    // Only the silent case has to run into its deadline, so it gets a short one. The flood of
    // 200000 passes the limit of 100000 long before 10 s.
    auto deadline = c.want == proc::readEnd::timeout ? in(300ms) : in(10s);
    EXPECT_EQ(p.readUntil(kEnd, 100 * 1000, deadline, got), c.want);
  }
}

TEST(ProcWindows, AMissingProgramIsAnError) {
  auto p = proc::start({"tolm-no-such-program"});
  ASSERT_FALSE(p);
  EXPECT_NE(p.err().message.find("tolm-no-such-program"), std::string::npos) << p.err().message;
}

TEST(ProcWindows, TheKillerCutsAWaitShortFromAnotherThread) {
  proc p = startShell();
  ASSERT_TRUE(p.write("hang\n", in(10s)));
  auto kill = p.killer();
  std::thread cutter([&] {
    std::this_thread::sleep_for(200ms);
    kill();
  });
  auto began = proc::clock::now();
  std::string got;
  // eof, not timeout, shows that the kill ended the read; the 30 s bound lies well below the 60 s
  // deadline.
  EXPECT_EQ(p.readUntil(kEnd, kLimit, in(60s), got), proc::readEnd::eof);
  EXPECT_LT(proc::clock::now() - began, 30s);
  // The thread uses `kill` by reference, so it must finish before the locals go.
  cutter.join();
}

TEST(ProcWindows, KillEndsWhatTheChildStarted) {
  fs::path pidFile = fs::temp_directory_path() /
                     tolm::platform::fromUtf8("tolmvps 进程-" + tolm::platform::randomHex(6));
  DWORD grandchild = 0;
  {
    proc p = startShell();
    ASSERT_TRUE(p.write("spawn " + tolm::platform::utf8(pidFile) + "\nend\n", in(10s)));
    std::string got;
    ASSERT_EQ(p.readUntil(kEnd, kLimit, in(10s), got), proc::readEnd::ok);
    ASSERT_EQ(got, "spawned\n");
    std::ifstream(pidFile) >> grandchild;
    ASSERT_NE(grandchild, 0u);
    // Without this, a pid that was never alive would pass the last check.
    EXPECT_FALSE(processGone(grandchild));
  }
  std::error_code ec;
  fs::remove(pidFile, ec);
  // The grandchild may take a moment to end after the block closes, so its end is polled for up to
  // 10 s.
  auto end = proc::clock::now() + 10s;
  while (!processGone(grandchild) && proc::clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(processGone(grandchild)) << "pid " << grandchild;
}

}  // namespace
}  // namespace tolmvps
