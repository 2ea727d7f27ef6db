/*
 * Runs one exit as a task that restart() spawns and stop() ends. run() secures the gate's port and
 * then repeats once(), which starts the ssh forward, has verifyAndWatch() check the IP and publish
 * the hop to the gate, and returns the error that ended the try. That error decides how long run()
 * waits. Two signals tie the sides together: cancel_ asks the task to end and done_ reports that
 * it has. The recorded state is shared under mu_, which is not held while waiting.
 */
#include "split/exit/runner.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <utility>

#include "base/neterr.h"
#include "base/stop_asio.h"
#include "platform/listener.h"
#include "split/exit/detect.h"
#include "split/exit/forward.h"
#include "split/exit/sleepctx.h"
#include "split/exit/times.h"
#include "split/net/gateloop.h"
#include "split/net/landinghop.h"

namespace tolm::split {

namespace {

using clock = std::chrono::steady_clock;

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long long wholeSeconds(exitDuration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The next tick of a ticker of `period` that last ticked at `last`, after `now`.
clock::time_point nextTick(clock::time_point last, exitDuration period, clock::time_point now) {
  // With a zero or negative period the loop below might never get past `now`.
  if (period <= exitDuration::zero()) return now;
  while (last <= now) last += period;
  // Missed ticks are skipped but the rhythm stays: last 0 s, period 60 s and now 130 s give 180 s.
  return last;
}

}  // namespace

exitRun::exitRun(exitOwner& m, std::string id, boost::asio::any_io_executor ex)
    : m_(m), id_(std::move(id)), exec_(std::move(ex)) {}

exitRun::~exitRun() {
  close();
}

void exitRun::restart() {
  std::lock_guard op(opMu_);
  // The old task has to be over first, since both would work on the same gate and status.
  stop();
  std::optional<splitExit> ex;
  landingLookup ld;
  // The exit and its landing are copied out, because `e` points into configuration that may change
  // once the owner's lock is released.
  m_.withConfig([&](const splitConfig& c) {
    const splitExit* e = c.findExit(id_);
    if (e == nullptr) return;
    ex = *e;
    ld = landingHopFor(c, e->Landing);
  });
  if (!ex) return;
  // A child signal, so that a shutdown ends this run while firing cancel_ leaves the rest of the
  // program running.
  const stopSignal ctx = m_.context().child();
  const stopSignal done;
  {
    std::lock_guard lk(mu_);
    ex_ = *ex;
    ldName_ = ld.name;
    cancel_ = ctx;
    done_ = done;
  }
  // ld.err tests false when the lookup failed. The error goes to the task instead of ending here,
  // so the gate is opened even then.
  std::optional<error> ldErr;
  if (!ld.err) ldErr = ld.err.err();
  // The task uses a bare `this`, which holds because close(), called by the destructor, waits for
  // `done`.
  asio::co_spawn(exec_, run(ctx, std::move(ld.hop), std::move(ldErr), done, std::move(*ex)),
                 asio::detached);
}

// Expects opMu_ to be held. The signals are taken out under mu_ but fired and awaited without it,
// because the task itself needs mu_ in set() and gate() before it can end. A second call finds no
// signals and does not wait.
void exitRun::stop() {
  std::optional<stopSignal> cancel;
  std::optional<stopSignal> done;
  std::shared_ptr<exitGate> g;
  {
    std::lock_guard lk(mu_);
    cancel = std::exchange(cancel_, std::nullopt);
    done = std::exchange(done_, std::nullopt);
    g = gate_;
  }
  // Cutting first stops the traffic at once instead of after the task has wound down. The gate
  // itself stays in gate_ for the next run.
  if (g) g->Cut();
  if (cancel) {
    cancel->fire();
    done->wait();
  }
}

void exitRun::close() {
  std::lock_guard op(opMu_);
  stop();
  std::shared_ptr<exitGate> g;
  {
    std::lock_guard lk(mu_);
    // Taken only after stop(), as a running task would open a new gate or use the one being
    // closed.
    g = std::move(gate_);
  }
  if (g) g->Close();
}

exitStatus exitRun::status() const {
  std::lock_guard lk(mu_);
  exitStatus s = st_;
  s.App = "tolmvps";
  s.ExitID = id_;
  s.Name = ex_.Name;
  s.Host = ex_.Host;
  s.Port = ex_.Port;
  s.Enabled = ex_.Enabled;
  s.Landing = ldName_;
  s.Expect = ex_.Expect;
  // A verified exit whose gate cannot take connections does not pass.
  if (auto why = s.State == "ok" && gate_ ? gate_->acceptTrouble() : std::nullopt) {
    // Only the copy changes. st_ stays "ok", so the status recovers by itself when the accept
    // trouble is over.
    s.State = "error";
    s.Msg = "本机端口 " + std::to_string(ex_.Port) + " 暂时接不了新连接（" + why->message +
            "），正在重试";
  }
  // Derived after the check above, so accept trouble also clears OK and hides the IPs.
  s.OK = s.State == "ok";
  if (!s.OK) s.IPs.clear();
  return s;
}

void exitRun::rename(std::string name) {
  std::lock_guard lk(mu_);
  ex_.Name = std::move(name);
}

void exitRun::observe(observer fn) {
  std::lock_guard lk(mu_);
  observer_ = std::move(fn);
}

void exitRun::set(std::string state, std::string msg, std::optional<std::vector<std::string>> ips) {
  const std::int64_t now = unixNow();
  observer fn;
  {
    std::lock_guard lk(mu_);
    // Since marks when the state began: going from "retry" to "retry" with another message leaves
    // it alone.
    if (state != st_.State) st_.Since = now;
    st_.State = std::move(state);
    st_.Msg = std::move(msg);
    // Without a list the old IPs and their check time stay recorded; status() hides the IPs
    // outside "ok".
    if (ips) {
      st_.IPs = std::move(*ips);
      st_.Checked = now;
    }
    fn = observer_;
  }
  // Runs on a copy and without mu_, because status() locks mu_ again and the mutex is not
  // recursive.
  if (fn) fn(status());
}

std::shared_ptr<exitGate> exitRun::gate() const {
  std::lock_guard lk(mu_);
  return gate_;
}

bool exitRun::openGate(int port) {
  // Checked before the cast to 16 bits, which would turn 65616 into port 80.
  if (port < 1 || port > 65535) return false;
  tcp::acceptor ln(gateLoop());
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port));
  // Each step below runs only if the one before it succeeded; on failure the acceptor's destructor
  // closes the socket.
  boost::system::error_code ec;
  ln.open(at.protocol(), ec);
  if (!ec) ec = platform::ownPort(ln);
  if (!ec) ln.bind(at, ec);
  if (!ec) ln.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return false;
  // Both callbacks hold a bare `this`, so the runner has to outlive the gate's calls to them.
  std::shared_ptr<exitGate> g = newExitGate(
      std::move(ln), [this] { return status(); },
      [this](const std::string& profile) { m_.hello(profile, id_); });
  std::lock_guard lk(mu_);
  gate_ = std::move(g);
  return true;
}

asio::awaitable<void> exitRun::run(stopSignal ctx, std::shared_ptr<const landingHop> landing,
                                   std::optional<error> landingErr, stopSignal done, splitExit ex) {
  // Fires `done` on every way out, also when the frame is destroyed early; otherwise stop() would
  // wait forever.
  struct fireOnExit {
    stopSignal s;
    ~fireOnExit() { s.fire(); }
  } finished{done};
  const exitTimes& t = exitTimeTable();

  // A gate kept from an earlier run is used again and skips this loop.
  while (!gate() && !openGate(ex.Port)) {
    set("error", "本机端口 " + std::to_string(ex.Port) + " 被其他程序占用，等待释放");
    if (!co_await sleepCtx(ctx, t.gatePortRetry)) co_return;
  }
  // Tested after the gate is open, so a disabled exit still holds its port. The task then idles
  // until restart() or close() ends it.
  if (!ex.Enabled) {
    set("off", "出口已停用");
    co_await untilStopped(ctx);
    co_return;
  }
  // Trying again would use the same failed lookup; restart() is what looks the landing up anew.
  if (landingErr) {
    set("error", landingErr->message);
    co_await untilStopped(ctx);
    co_return;
  }

  set("starting", "正在连接 " + ex.Host);
  exitDuration backoff = t.backoffFirst;
  while (!ctx.stopped()) {
    const auto began = clock::now();
    const error why = co_await once(ctx, landing, ex);
    // Tested before the error is looked at, so a requested stop is not recorded as a failed try.
    if (ctx.stopped()) co_return;
    exitDuration delay{};
    // A mismatch has its own fixed wait and leaves the back-off as it was.
    if (why.has(kMismatch)) {
      set("mismatch", why.message + "，已断网；5 分钟后重新核对");
      delay = t.mismatchWait;
    } else {
      // Quick failures wait 3, 6, 12, 24, 48 and then 96 seconds, where it stays because 96 is no
      // longer below backoffDouble. A try that outlasts longTry starts again at 3.
      delay = clock::now() - began > scaledInterval(&exitTimes::longTry) ? t.backoffFirst : backoff;
      set("retry", why.message + "（" + std::to_string(wholeSeconds(delay)) + " 秒后重连）");
      backoff = delay < t.backoffDouble ? delay * 2 : delay;
    }
    if (!co_await sleepCtx(ctx, delay)) co_return;
    set("retry", "正在重新连接 " + ex.Host);
  }
}

asio::awaitable<error> exitRun::once(stopSignal ctx, std::shared_ptr<const landingHop> landing,
                                     splitExit ex) {
  auto fwd = co_await startDynamicForward(ctx, ex.Host);
  if (!fwd) co_return fwd.err();
  // Not null here: run() opens the gate before its first try, and close() takes it away only after
  // the task has ended.
  std::shared_ptr<exitGate> g = gate();
  // Should this frame be dropped half-way, the gate is still cut and ssh killed.
  struct cutOnExit {
    exitGate& g;
    const dynamicForward& f;
    ~cutOnExit() {
      g.Cut();
      if (f.kill) f.kill();
    }
  } guard{*g, *fwd};
  error why = co_await verifyAndWatch(ctx, *fwd, std::move(landing), ex, *g);
  // The gate is cut first, so that it passes nothing into a forward that is being stopped.
  g->Cut();
  co_await fwd->stop();
  co_return why;
}

asio::awaitable<error> exitRun::verifyAndWatch(stopSignal ctx, const dynamicForward& fwd,
                                               std::shared_ptr<const landingHop> landing,
                                               const splitExit& ex, exitGate& g) {
  const exitTimes& t = exitTimeTable();
  // Read now, because `landing` is moved into the hop below.
  const bool withLanding = landing != nullptr;
  auto hop = std::make_shared<const socksHop>(
      socksHop{"127.0.0.1:" + std::to_string(fwd.port), std::move(landing)});
  // The forward's life: it ends with the run or when ssh ends.
  const stopSignal life = ctx.child();
  auto onSSHEnd = fwd.ended.onStop([life] { life.fire(); });

  auto ips = co_await detectExit(life.childFor(t.detectRound), hop);
  if (!ips) co_return ips.err();
  // The comparison stands between detection and publish(), so an IP that is not expected never
  // gets traffic from the gate.
  if (auto c = checkExit(*ips, ex.Expect); !c) co_return mismatchError(c.err());

  // Published before "ok" is recorded, so an observer told "ok" finds the hop in place.
  g.publish(hop);
  set("ok", "", std::move(*ips));

  const exitDuration recheckEvery = scaledInterval(&exitTimes::recheck);
  const exitDuration landingEvery = scaledInterval(&exitTimes::landingCheck);
  auto now = clock::now();
  auto nextRecheck = now + recheckEvery;
  auto nextLanding = now + landingEvery;
  int landingFailures = 0;
  // `life` fires for a stopped run as well as for an ended ssh, so this finds out which it was,
  // the run first. It is asked after each wait in the loop, before a failed result can be blamed
  // on the exit or the landing.
  auto gone = [&]() -> std::optional<error> {
    if (ctx.stopped()) return stoppedError();
    if (fwd.ended.stopped()) {
      const std::string last = fwd.lastErrLine();
      return error("SSH 连接断开：" + (last.empty() ? std::string("连接已关闭") : last));
    }
    return std::nullopt;
  };
  for (;;) {
    const auto until = withLanding ? std::min(nextRecheck, nextLanding) : nextRecheck;
    co_await sleepFor(life, until - clock::now());
    if (auto e = gone()) co_return *e;
    now = clock::now();
    if (now >= nextRecheck) {
      nextRecheck = nextTick(nextRecheck, recheckEvery, now);
      auto again = co_await detectExit(life.childFor(t.detectRound), hop);
      if (auto e = gone()) co_return *e;
      // A re-check that fails to get an answer is passed over: the state stays "ok" with the old
      // IPs until the next tick. Only an answer that does not match ends the forward.
      if (again) {
        if (auto c = checkExit(*again, ex.Expect); !c) {
          g.Cut();
          co_return mismatchError(c.err());
        }
        set("ok", "", std::move(*again));
      }
    }
    // `now` dates from before the re-check, so a landing test that came due during it waits for
    // the next round.
    if (withLanding && now >= nextLanding) {
      nextLanding = nextTick(nextLanding, landingEvery, now);
      // The connection is opened merely to see that it can be, and closed at once.
      auto conn = co_await hop->open(life);
      if (auto e = gone()) co_return *e;
      if (conn) {
        boost::system::error_code ignored;
        conn->close(ignored);
        // Only failures in a row count: with a limit of 2, fail, success, fail goes on, while
        // fail, fail ends the forward.
        landingFailures = 0;
      } else if (++landingFailures >= kLandingFailuresToEnd) {
        co_return conn.err();
      }
    }
  }
}

}  // namespace tolm::split
