/*
 * Exercises stopSignal, a one-way stop flag that threads can wait on, that runs registered
 * callbacks and that passes a stop down to child signals, optionally with a deadline. The first
 * group uses plain threads and fixes the rules for callbacks, deadlines and unregistering. The
 * StopSignalAsio group races untilStopped and sleepFor against timers inside an io_context.
 * Several tests report a broken rule by hanging, in a join, a reset or a run that does not return.
 */
#include "base/stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "base/stop_asio.h"

namespace tolm {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(StopSignal, FiresOnceAndWakesWaiters) {
  stopSignal s;
  std::atomic<int> calls{0};
  auto cb = s.onStop([&] { ++calls; });
  // The waiter may reach wait() before or after the first fire(); it has to return either way, or
  // the join below hangs.
  std::thread waiter([&] { s.wait(); });
  s.fire();
  s.fire();
  waiter.join();
  EXPECT_TRUE(s.stopped());
  EXPECT_EQ(calls, 1);
}

TEST(StopSignal, ChildEndsWithParentButNotTheOtherWay) {
  stopSignal root;
  stopSignal a = root.child();
  stopSignal b = root.child();
  // The grandchild hangs off a alone, so its stop shows that firing travels down more than one
  // level.
  stopSignal grandchild = a.child();
  a.fire();
  EXPECT_TRUE(grandchild.stopped());
  EXPECT_FALSE(root.stopped());
  EXPECT_FALSE(b.stopped());
  root.fire();
  EXPECT_TRUE(b.stopped());
}

TEST(StopSignal, ChildOfFiredParentIsFired) {
  stopSignal root;
  root.fire();
  EXPECT_TRUE(root.child().stopped());
}

TEST(StopSignal, DeadlineFiresCallbacks) {
  stopSignal root;
  stopSignal timed = root.childFor(20ms);
  std::atomic<bool> called{false};
  auto cb = timed.onStop([&] { called = true; });
  // The 20 ms deadline lies far below the 10 s bound, so true means the signal fired and not that
  // the wait ran out.
  EXPECT_TRUE(timed.waitFor(10s));
  // The callback runs on the deadline thread right after the signal fires.
  for (auto until = stopSignal::clock::now() + 10s; !called && stopSignal::clock::now() < until;) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(called);
  EXPECT_FALSE(root.stopped());
}

TEST(StopSignal, ChildKeepsTheEarlierDeadline) {
  stopSignal root;
  stopSignal outer = root.childFor(1h);
  // Asking for 2 h under a parent that ends in 1 h yields exactly the parent's deadline; the 1 min
  // request below is earlier and therefore stands.
  stopSignal inner = outer.childFor(2h);
  ASSERT_TRUE(inner.deadline().has_value());
  EXPECT_EQ(*inner.deadline(), *outer.deadline());
  stopSignal tighter = outer.childFor(1min);
  EXPECT_LT(*tighter.deadline(), *outer.deadline());
  EXPECT_FALSE(root.deadline().has_value());
  EXPECT_FALSE(root.remaining().has_value());
}

TEST(StopSignal, WaitForTimesOutWithoutFiring) {
  stopSignal s;
  EXPECT_FALSE(s.waitFor(1ms));
  EXPECT_FALSE(s.stopped());
}

TEST(StopSignal, CallbackOnFiredSignalRunsAtOnce) {
  stopSignal s;
  s.fire();
  bool called = false;
  // The callback has to run inside onStop itself, on this thread: called is a plain bool and is
  // read on the next line.
  auto cb = s.onStop([&] { called = true; });
  EXPECT_TRUE(called);
}

TEST(StopSignal, DroppedCallbackDoesNotRun) {
  stopSignal s;
  bool called = false;
  { auto cb = s.onStop([&] { called = true; }); }
  s.fire();
  EXPECT_FALSE(called);
}

TEST(StopSignal, UnregisteringWaitsForARunningCallback) {
  stopSignal s;
  std::atomic<bool> entered{false}, release{false}, finished{false};
  // Held through a pointer so that the registration can be destroyed at a chosen moment, by
  // reset() below.
  auto cb = std::make_unique<stopSignal::callback>(s.onStop([&] {
    entered = true;
    while (!release) std::this_thread::yield();
    finished = true;
  }));
  std::thread firer([&] { s.fire(); });
  while (!entered) std::this_thread::yield();
  // The release needs a third thread, because the firer is inside the callback and this thread
  // will be blocked in reset(). The 5 ms pause lets reset() begin while the callback is still
  // spinning.
  std::thread releaser([&] {
    std::this_thread::sleep_for(5ms);
    release = true;
  });
  cb.reset();  // must not return while the callback still runs
  EXPECT_TRUE(finished);
  firer.join();
  releaser.join();
}

TEST(StopSignal, CallbackMayDropItsOwnRegistration) {
  stopSignal s;
  stopSignal::callback cb;
  // The assignment destroys the registration from inside its own callback. Waiting for the running
  // callback here, as the test above demands of another thread, would be waiting for itself.
  cb = s.onStop([&] { cb = stopSignal::callback(); });
  s.fire();  // no deadlock
  SUCCEED();
}

TEST(StopSignal, ManyShortLivedChildrenDoNotPile) {
  stopSignal root;
  for (int i = 0; i < 10000; ++i) {
    // Each child is fired and destroyed in its own round, long before its hour is up, so
    // root.fire() comes when all of them are gone.
    stopSignal c = root.childFor(1h);
    c.fire();
  }
  root.fire();
  SUCCEED();
}

TEST(StopSignalAsio, UntilStoppedEndsARace) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  stopSignal s;
  auto race = [&]() -> asio::awaitable<int> {
    asio::steady_timer never(io, std::chrono::hours(1));
    // The index tells who won: 0 is the timer, 1 is untilStopped. The timer is set to an hour, so
    // only the stop can end the race in time.
    auto r = co_await (never.async_wait(asio::use_awaitable) || untilStopped(s));
    co_return static_cast<int>(r.index());
  };
  auto fut = asio::co_spawn(io, race(), asio::use_future);
  std::thread t([&] { io.run(); });
  // Fired from the test thread while the coroutine runs on t, so the wake-up has to cross threads.
  // It may also come before the coroutine has started, and the result must be the same.
  s.fire();
  EXPECT_EQ(fut.get(), 1);
  t.join();
}

TEST(StopSignalAsio, UntilStoppedHonoursTheDeadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  stopSignal root;
  stopSignal s = root.childFor(10ms);
  auto race = [&]() -> asio::awaitable<int> {
    asio::steady_timer never(io, std::chrono::hours(1));
    auto r = co_await (never.async_wait(asio::use_awaitable) || untilStopped(s));
    co_return static_cast<int>(r.index());
  };
  auto fut = asio::co_spawn(io, race(), asio::use_future);
  // Nobody calls fire() here; the deadline of s alone has to complete the race and let run()
  // return.
  io.run();
  EXPECT_EQ(fut.get(), 1);
}

TEST(StopSignalAsio, LosingUntilStoppedIsCancelled) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  stopSignal s;
  auto race = [&]() -> asio::awaitable<int> {
    asio::steady_timer soon(io, std::chrono::milliseconds(1));
    auto r = co_await (soon.async_wait(asio::use_awaitable) || untilStopped(s));
    co_return static_cast<int>(r.index());
  };
  auto fut = asio::co_spawn(io, race(), asio::use_future);
  io.run();  // returns only when nothing is left waiting
  EXPECT_EQ(fut.get(), 0);
  EXPECT_FALSE(s.stopped());
}

TEST(StopSignalAsio, SleepForReportsWhetherItSleptFully) {
  asio::io_context io;
  stopSignal s;
  auto full = asio::co_spawn(io, sleepFor(s, 1ms), asio::use_future);
  io.run();
  EXPECT_TRUE(full.get());
  // An io_context that ran out of work stays stopped. Without restart() the second run() would
  // return at once and cut.get() would block forever.
  io.restart();
  s.fire();
  auto cut = asio::co_spawn(io, sleepFor(s, std::chrono::hours(1)), asio::use_future);
  io.run();
  EXPECT_FALSE(cut.get());
}

}  // namespace
}  // namespace tolm
