/*
 * Checks the single-instance lock and its show requests over a Unix socket. The tests play the
 * first instance either in a helper process, whose log is read, or by claiming in the test itself,
 * and later starts are helper runs that must print "other" and end. A later start turns into a
 * "show" line or a callback in the first one, which arrives on its own time, so the tests poll for
 * it. Both sides need the same data folder and the same XDG_RUNTIME_DIR to meet, which the fixture
 * arranges.
 */
#include "platform/instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/process.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"

namespace tolm::platform {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::ChildOptions;
using testing::eventually;
using testing::TempDir;

// Counts whole lines only: a match must start the text or follow a newline, and must end in one.
// In "show\nfirst\nshow" the line "show" counts once, because the last one is not finished yet.
int countLines(const std::string& text, const std::string& line) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(line + "\n", at)) != std::string::npos; ++at) {
    if (at == 0 || text[at - 1] == '\n') ++n;
  }
  return n;
}

// A data folder and a private runtime folder for the socket, per test.
class singleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    fs::create_directories(runtime());
    // The folder must be closed to group and others, or the socket would go to the fallback folder
    // under /tmp instead.
    fs::permissions(runtime(), fs::perms::owner_all);
    env_ = std::make_unique<testing::ScopedEnv>("XDG_RUNTIME_DIR", runtime().string());
  }

  fs::path runtime() const { return root_ / "run"; }
  fs::path data() const { return root_ / "data" / "TolmVPS"; }

  // A first instance in a process of its own, once it holds the lock.
  std::unique_ptr<Child> startFirst(const fs::path& dir) {
    ChildOptions o;
    // Each first instance gets a log of its own, so lines of an earlier one are not counted for
    // its successor.
    o.log = root_ / ("first-" + std::to_string(++logs_) + ".log");
    o.env = {"XDG_RUNTIME_DIR=" + runtime().string()};
    auto c =
        std::make_unique<Child>(std::vector<std::string>{TOLM_INSTANCE_HELPER, dir.string()}, o);
    EXPECT_TRUE(c->started()) << c->startError();
    // An early exit also ends the wait, so a helper that fails fails the test at once, with its
    // log, instead of using up the time limit.
    EXPECT_TRUE(eventually([&] { return countLines(c->log(), "first") == 1 || !c->running(); }));
    EXPECT_EQ(countLines(c->log(), "first"), 1) << c->log();
    return c;
  }

  // A later start run to its end; what it printed.
  std::string startLater(const fs::path& dir) {
    testing::RunOptions o;
    o.env = {"XDG_RUNTIME_DIR=" + runtime().string()};
    // Returns only when the helper has ended. One that gets the lock waits to be killed, so this
    // may be called only while someone else holds dir.
    auto r = testing::run({TOLM_INSTANCE_HELPER, dir.string()}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  TempDir root_;
  std::unique_ptr<testing::ScopedEnv> env_;
  int logs_ = 0;
};

// The second start waits until the first request has been seen, so the two cannot run together.
// The exact count at the end then rules out a start that asks twice.
TEST_F(singleInstanceTest, laterStartAsksTheFirstOnce) {
  auto first = startFirst(data());
  EXPECT_EQ(startLater(data()), "other\n");
  EXPECT_TRUE(eventually([&] { return countLines(first->log(), "show") >= 1; }));
  EXPECT_EQ(startLater(data()), "other\n");
  EXPECT_TRUE(eventually([&] { return countLines(first->log(), "show") >= 2; }));
  EXPECT_EQ(countLines(first->log(), "show"), 2) << first->log();
  EXPECT_TRUE(first->running());
}

TEST_F(singleInstanceTest, aKilledFirstLeavesNothingInTheWay) {
  auto first = startFirst(data());
  auto socket = singleInstance::socketPath(data());
  ASSERT_TRUE(socket) << socket.err().message;
  ASSERT_TRUE(fs::exists(*socket));
  ::kill(first->pid(), SIGKILL);
  // The status follows the shell's convention, 128 plus the signal number, so 137 for SIGKILL.
  // Waiting also makes sure the old process is gone before the next claim.
  ASSERT_EQ(first->waitExit(std::chrono::seconds(30)), 128 + SIGKILL);
  // The killed run could not remove its socket.
  ASSERT_TRUE(fs::exists(*socket));

  auto next = startFirst(data());
  EXPECT_EQ(startLater(data()), "other\n");
  EXPECT_TRUE(eventually([&] { return countLines(next->log(), "show") == 1; })) << next->log();
}

TEST_F(singleInstanceTest, foldersDoNotShareALock) {
  auto a = startFirst(root_ / "a");
  auto b = startFirst(root_ / "b");
  EXPECT_EQ(startLater(root_ / "b"), "other\n");
  EXPECT_TRUE(eventually([&] { return countLines(b->log(), "show") == 1; }));
  // b's request has already arrived by now, so a request sent to the wrong instance would have had
  // its chance to show in a's log.
  EXPECT_EQ(countLines(a->log(), "show"), 0);
}

TEST_F(singleInstanceTest, staleSocketFileOfACrashedRun) {
  auto socket = singleInstance::socketPath(data());
  ASSERT_TRUE(socket);
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // a starts zeroed and at most size minus one bytes are copied, so the path stays
  // zero-terminated.
  socket->native().copy(a.sun_path, sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(s);  // the file stays, nobody listens

  // A plain bind on an existing socket file fails with "address in use", so the claim has to get
  // past the leftover and still become reachable for the later start.
  auto lock = singleInstance::claim(data());
  ASSERT_TRUE(lock) << lock.err().message;
  EXPECT_FALSE((*lock)->other());
  std::atomic<int> shows{0};
  (*lock)->onShow([&] { ++shows; });
  EXPECT_EQ(startLater(data()), "other\n");
  EXPECT_TRUE(eventually([&] { return shows == 1; }));
}

TEST_F(singleInstanceTest, requestBeforeTheCallbackIsKept) {
  auto lock = singleInstance::claim(data());
  ASSERT_TRUE(lock) << lock.err().message;
  // The helper has already ended before a callback is set, so the request has to be kept by the
  // lock until onShow provides one.
  EXPECT_EQ(startLater(data()), "other\n");
  std::atomic<int> shows{0};
  (*lock)->onShow([&] { ++shows; });
  EXPECT_TRUE(eventually([&] { return shows == 1; }));
}

TEST_F(singleInstanceTest, emptyCallbackHoldsRequests) {
  auto lock = singleInstance::claim(data());
  ASSERT_TRUE(lock) << lock.err().message;
  std::atomic<int> before{0}, after{0};
  (*lock)->onShow([&] { ++before; });
  (*lock)->onShow({});
  // Sent while the callback is empty: the request must neither reach the replaced callback nor get
  // lost, but go to the one set next.
  EXPECT_EQ(startLater(data()), "other\n");
  (*lock)->onShow([&] { ++after; });
  EXPECT_TRUE(eventually([&] { return after == 1; }));
  EXPECT_EQ(before, 0);
}

TEST_F(singleInstanceTest, releasedWhenDestroyed) {
  {
    auto lock = singleInstance::claim(data());
    ASSERT_TRUE(lock);
    // The lock goes away at the end of this block. The helper below can become first in another
    // process only if destroying it gave everything back.
    EXPECT_FALSE((*lock)->other());
  }
  auto first = startFirst(data());
  EXPECT_EQ(startLater(data()), "other\n");
}

TEST_F(singleInstanceTest, dataFolderThatCannotBeMade) {
  // A regular file stands where a parent folder is needed, so the data folder cannot be created,
  // and the claim must return an error.
  ASSERT_TRUE(testing::writeFile(root_ / "file", "x"));
  EXPECT_FALSE(singleInstance::claim(root_ / "file" / "TolmVPS").ok());
}

// Where the socket goes: the runtime folder when it is private and the name
// fits a socket address, else a private folder of this user under /tmp.
TEST_F(singleInstanceTest, socketFolder) {
  const fs::path tmp = "/tmp/tolmvps-" + std::to_string(::getuid());
  const fs::path longRun = runtime() / std::string(90, 'r');
  fs::create_directories(longRun);
  // Private on purpose, so that length is the only reason left to turn this folder down.
  fs::permissions(longRun, fs::perms::owner_all);
  const fs::path openRun = root_ / "open";
  fs::create_directories(openRun);
  fs::permissions(openRun, fs::perms(0755));
  // The data path alone, with 120 characters in one part, is longer than a socket address can
  // hold. The socket must still fit in the runtime folder, so its name cannot contain that path.
  const fs::path longData = root_ / std::string(120, 'd') / "TolmVPS";

  // runtime is the variable's value, or unset without one; dir is the data folder to claim, and
  // folder is where the socket must end up.
  struct tc {
    std::string name;
    std::optional<std::string> runtime;
    fs::path dir;
    fs::path folder;
  };
  const std::vector<tc> cases = {
      {"private runtime", runtime().string(), data(), runtime()},
      {"long data folder", runtime().string(), longData, runtime()},
      {"no runtime", std::nullopt, data(), tmp},
      {"relative runtime", "run", data(), tmp},
      {"runtime others can enter", openRun.string(), data(), tmp},
      {"runtime too long for a socket", longRun.string(), data(), tmp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv run("XDG_RUNTIME_DIR", c.runtime);
    auto socket = singleInstance::socketPath(c.dir);
    ASSERT_TRUE(socket) << socket.err().message;
    EXPECT_EQ(socket->parent_path(), c.folder);
    // Strictly less, which leaves room for the terminating zero.
    EXPECT_LT(socket->native().size(), sizeof(sockaddr_un{}.sun_path));

    // The lock lives for one round only. Several cases claim the same data folder, and one still
    // held would make the next see another instance.
    auto lock = singleInstance::claim(c.dir);
    ASSERT_TRUE(lock) << lock.err().message;
    ASSERT_FALSE((*lock)->other());
    struct stat st {};
    ASSERT_EQ(::stat(socket->c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(c.folder.c_str(), &st), 0);
    // The mask 077 covers all group and other bits, so even the folder under /tmp must be open to
    // its owner alone.
    EXPECT_EQ(st.st_mode & 077, 0U);
  }
}

}  // namespace
}  // namespace tolm::platform
