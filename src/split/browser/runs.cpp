/*
 * Starts Chrome processes, keeps at most one tracked run per ID in a map and gives each process a
 * detached waiter thread. The state sits in a block that the waiters co-own, so it outlives any of
 * them still finishing. A waiter removes its map entry, fires done and then counts itself out; the
 * destructor waits for that count to reach zero.
 */
#include "split/browser/runs.h"

#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.h"

namespace tolm::split {

struct browserRuns::shared {
  stopSignal life;

  mutable std::mutex mu;  // guards everything below
  struct entry {
    browserRun run;
    std::uint64_t serial = 0;  // tells a run from a later one of the same ID
  };
  std::map<std::string, entry> runs;
  std::uint64_t serials = 0;
  int waiters = 0;  // waiter threads not finished yet
  std::condition_variable idle;
};

browserRuns::browserRuns(stopSignal life) : s_(std::make_shared<shared>()) {
  s_->life = life.child();
}

browserRuns::~browserRuns() {
  stopAll();
  // stopAll reaches only the runs in the map; this signal also ends the untracked processes, which
  // were started with it.
  s_->life.fire();
  std::unique_lock lk(s_->mu);
  s_->idle.wait(lk, [&] { return s_->waiters == 0; });
}

status browserRuns::launch(const std::string& id, const std::filesystem::path& chrome,
                           std::vector<std::string> args) {
  auto started = platform::start(platform::hiddenCmd(s_->life, chrome, std::move(args)));
  if (!started) return started.err();
  auto proc = std::make_shared<platform::child>(std::move(*started));
  // Bound before it is known whether it is tracked: an untracked second
  // process must not outlive the program either.
  std::function<void()> kill = platform::bindChild(*proc);
  stopSignal done;

  std::optional<std::uint64_t> serial;
  {
    std::lock_guard lk(s_->mu);
    if (!s_->runs.contains(id)) {
      serial = ++s_->serials;
      s_->runs[id] = {browserRun{kill, done, proc->pid()}, *serial};
    }
    // Counted before the thread exists, so the destructor cannot see zero while a waiter is about
    // to start. The failure path below takes it back.
    ++s_->waiters;
  }

  auto waiter = [s = s_, id, proc, kill, done, serial] {
    proc->wait();
    // Whatever the first process left behind goes with it.
    kill();
    // The entry may belong to a later run: if stopAll took run 1 and a new launch of the same ID
    // stored serial 2, the waiter of run 1 must leave it. An empty serial means this process was
    // not tracked.
    if (serial) {
      std::lock_guard lk(s->mu);
      auto it = s->runs.find(id);
      if (it != s->runs.end() && it->second.serial == *serial) s->runs.erase(it);
    }
    // Fired after the removal and outside the lock, so whoever it wakes no longer finds this run
    // and can call back in.
    done.fire();
    std::lock_guard lk(s->mu);
    --s->waiters;
    s->idle.notify_all();
  };
  try {
    std::thread(std::move(waiter)).detach();
  } catch (const std::system_error& e) {
    kill();
    std::lock_guard lk(s_->mu);
    if (serial) s_->runs.erase(id);
    --s_->waiters;
    return error(std::string("启动 Chrome 的等待线程失败：") + e.what());
  }
  return {};
}

bool browserRuns::running(const std::string& id) const {
  std::lock_guard lk(s_->mu);
  return s_->runs.contains(id);
}

std::optional<browserRun> browserRuns::find(const std::string& id) const {
  std::lock_guard lk(s_->mu);
  auto it = s_->runs.find(id);
  if (it == s_->runs.end()) return std::nullopt;
  return it->second.run;
}

std::vector<std::string> browserRuns::ids() const {
  std::lock_guard lk(s_->mu);
  std::vector<std::string> out;
  for (const auto& [id, e] : s_->runs) out.push_back(id);
  return out;
}

void browserRuns::stop(const std::string& id) {
  // find returns a copy, so kill runs after the lock is released.
  if (auto run = find(id)) run->kill();
}

void browserRuns::stopAll() {
  std::map<std::string, shared::entry> taken;
  {
    std::lock_guard lk(s_->mu);
    // The map is empty from here on, so running() is false even while processes are still ending.
    // Their waiters find nothing to erase but still fire done.
    taken.swap(s_->runs);
  }
  for (auto& [id, e] : taken) e.run.kill();
}

}  // namespace tolm::split
