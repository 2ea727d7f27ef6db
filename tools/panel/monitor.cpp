#include "monitor.h"

#include <algorithm>
#include <ctime>
#include <iostream>

#include <set>

#include "host.h"
#include "recorder.h"
#include "scripts.h"
#include "ssh/config.h"

namespace tolmvps {

namespace {

using namespace std::chrono_literals;

long long unixNow() { return static_cast<long long>(std::time(nullptr)); }

std::string selfName() {
  std::string name = hostName();
  return name.empty() ? "本机" : name;
}

}  // namespace

sshTarget resolveAlias(const std::string& alias, const std::vector<tolm::ssh::sshHost>& hosts) {
  for (const auto& h : hosts) {
    if (h.Alias == alias) return {h.Hostname.empty() ? alias : h.Hostname, h.Port};
  }
  return {alias, 22};
}

monitor::monitor(store& db, history& hist, monitorOptions opts)
    : db_(db), hist_(hist), opts_(std::move(opts)) {
  if (!opts_.shell) opts_.shell = sshShellCommand;
  supervisor_ = std::thread([this] { supervise(); });
}

monitor::~monitor() {
  stop_.fire();
  cv_.notify_all();
  supervisor_.join();
  std::map<std::string, std::unique_ptr<watcher>> all;
  {
    std::lock_guard lk(mu_);
    all.swap(watchers_);
  }
  for (auto& [alias, w] : all) w->thread.join();
}

std::chrono::seconds monitor::interval() {
  return std::chrono::seconds(db_.number("interval", 10, 2, 3600));
}

void monitor::poke() {
  {
    std::lock_guard lk(mu_);
    poked_ = true;
  }
  cv_.notify_all();
}

std::vector<serverState> monitor::states() {
  std::lock_guard lk(mu_);
  std::vector<serverState> out;
  for (auto& [alias, s] : states_) out.push_back(s);
  return out;
}

std::optional<serverState> monitor::state(const std::string& alias) {
  std::lock_guard lk(mu_);
  auto it = states_.find(alias);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void monitor::onLook(std::function<void(const serverState&)> fn) {
  std::lock_guard lk(mu_);
  onLook_ = std::move(fn);
}

void monitor::supervise() {
  long long lastCompact = 0;
  std::unique_lock lk(mu_);
  while (!stop_.stopped()) {
    poked_ = false;
    lk.unlock();
    follow();
    long long now = unixNow();
    if (now - lastCompact >= 60) {
      lastCompact = now;
      if (auto st = hist_.compact(now, db_.number("retention_days", 30, 1, 365)); !st)
        std::cerr << "tolmvps: " << st.err().message << std::endl;
    }
    lk.lock();
    cv_.wait_for(lk, 5s, [this] { return stop_.stopped() || poked_; });
  }
}

// Starts a watcher for every listed server and ends those of removed ones.
void monitor::follow() {
  std::map<std::string, std::string> want;
  auto hosts = tolm::ssh::loadSSHHosts(tolm::ssh::sshConfigPath());
  for (const serverRow& s : db_.servers()) {
    sshTarget t = resolveAlias(s.alias, hosts);
    if (t.host != s.host || t.port != s.port) (void)db_.setAddress(s.alias, t.host, t.port);
    want[s.alias] = s.name;
  }
  if (opts_.self) want[std::string(kSelfAlias)] = selfName();
  // Removed servers that still carry the record script: a watcher without a
  // state takes it off once the server answers.
  std::set<std::string> cleanup;
  for (const std::string& alias : db_.recorders())
    if (!want.count(alias) && validAlias(alias)) cleanup.insert(alias);
  std::vector<std::unique_ptr<watcher>> ended;
  std::unique_lock lk(mu_);
  if (stop_.stopped()) return;
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    if (want.count(it->first) || (cleanup.count(it->first) && !it->second->done)) {
      if (!want.count(it->first)) states_.erase(it->first);
      ++it;
      continue;
    }
    it->second->stop.fire();
    ended.push_back(std::move(it->second));
    states_.erase(it->first);
    it = watchers_.erase(it);
  }
  for (auto& [alias, name] : want) {
    serverState& st = states_[alias];
    st.alias = alias;
    st.name = name;
    st.self = alias == kSelfAlias;
    if (watchers_.count(alias)) continue;
    if (!st.self && !validAlias(alias)) {
      st.checked = true;
      st.why = {"这个 SSH 别名不能用", alias};
      continue;
    }
    if (!st.last) st.last = hist_.last(alias);
    startWatcher(alias);
  }
  for (const std::string& alias : cleanup)
    if (!watchers_.count(alias)) startWatcher(alias);
  lk.unlock();
  // A fired watcher ends within moments: the stop signal kills its shell.
  for (auto& w : ended) w->thread.join();
}

void monitor::startWatcher(const std::string& alias) {
  auto w = std::make_unique<watcher>();
  w->stop = stop_.child();
  w->thread = std::thread([this, alias, stop = w->stop, done = &w->done] {
    watch(alias, stop);
    *done = true;
  });
  watchers_[alias] = std::move(w);
}

std::optional<serverRow> monitor::row(const std::string& alias) {
  for (serverRow& r : db_.servers())
    if (r.alias == alias) return std::move(r);
  return std::nullopt;
}

void monitor::setRecordError(const std::string& alias, const std::string& text) {
  std::lock_guard lk(mu_);
  if (auto it = states_.find(alias); it != states_.end()) it->second.recordError = text;
}

bool monitor::keepRecorder(const std::string& alias, bool listed, bool fresh, session& sess,
                           std::chrono::milliseconds bound, offlineWhy& why, recorderTries& tries) {
  std::optional<serverRow> r = listed ? row(alias) : std::nullopt;
  bool wanted = r && r->record;
  bool placed = db_.recorderPlaced(alias);
  if (fresh) tries.gaveUp = false;
  if ((wanted != placed || (wanted && tries.unsure)) && !tries.gaveUp) {
    // An install counts as placed from the moment it is asked: its answer may
    // be lost after it ran, and only a script counted as placed is taken off
    // again, also once its server was removed. It is asked again until an
    // answer says how it went.
    if (wanted) {
      if (!placed) (void)db_.setRecorderPlaced(alias, true);
      tries.unsure = true;
    }
    auto reply = sess.ask(wanted ? recorderInstallCall() : recorderRemoveCall(), bound, why);
    if (!reply) return false;
    tolm::status done = recorderOutcome(*reply);
    tries.unsure = !done && wanted;
    if (done) {
      (void)db_.setRecorderPlaced(alias, wanted);
      std::cout << "tolmvps: " << alias << (wanted ? ": record script placed" : ": record script removed")
                << std::endl;
      placed = wanted;
    } else {
      // A refused install may have left part of itself: it stays counted as
      // placed, and is asked again on the next connection.
      std::cout << "tolmvps: " << alias << ": " << done.err().message << std::endl;
      tries.gaveUp = true;  // until the next connection or a change of the choice
    }
    setRecordError(alias, done ? "" : done.err().message);
  }
  if (placed && fresh && listed) {
    long long after = 0;
    if (auto last = hist_.last(alias)) after = last->t;
    auto reply = sess.ask(recorderBacklogCall(after), bound, why, kBacklogLimit);
    if (!reply) return false;
    std::vector<sample> missed = parseBacklog(*reply, after);
    if (!missed.empty()) {
      if (auto st = hist_.add(alias, missed); !st)
        std::cerr << "tolmvps: " << st.err().message << std::endl;
      else
        std::cout << "tolmvps: " << alias << ": " << missed.size() << " recorded samples added"
                  << std::endl;
    }
  }
  return true;
}

void monitor::report(const std::string& alias, bool online, const offlineWhy& why,
                     const std::optional<sample>& s, const reading* r) {
  std::function<void(const serverState&)> fn;
  serverState copy;
  {
    std::lock_guard lk(mu_);
    auto it = states_.find(alias);
    if (it == states_.end()) return;
    serverState& st = it->second;
    long long now = unixNow();
    if (!st.checked || st.online != online) {
      st.since = now;
      if (st.checked || !online)
        std::cout << "tolmvps: " << alias << (online ? " online" : " offline: " + why.reason)
                  << std::endl;
    }
    st.checked = true;
    st.online = online;
    st.why = online ? offlineWhy{} : why;
    if (online) st.seen = now;
    if (s) st.last = s;
    if (r) st.info = *r;
    fn = onLook_;
    copy = st;
  }
  if (!copy.self) (void)db_.setOnline(alias, online);
  if (fn) fn(copy);
}

void monitor::watch(std::string alias, tolm::stopSignal stop) {
  bool self = alias == kSelfAlias;
  std::vector<std::string> argv = self ? std::vector<std::string>{"sh", "-s"} : opts_.shell(alias);
  std::optional<session> sess;
  std::optional<reading> prev;
  auto prevAt = std::chrono::steady_clock::now();
  recorderTries tries;
  while (!stop.stopped()) {
    // A server no longer listed is only visited to take the script off it.
    bool listed = self || row(alias).has_value();
    if (!listed && !db_.recorderPlaced(alias)) return;
    auto started = std::chrono::steady_clock::now();
    auto every = interval();
    auto askBound = std::clamp<std::chrono::milliseconds>(2 * every, 4s, 30s);
    auto openBound = std::clamp<std::chrono::milliseconds>(3 * every, 6s, 30s);
    offlineWhy why;
    bool fresh = false;
    if (!sess || !sess->alive()) {
      prev.reset();
      auto opened = session::open(argv, openBound, why, stop);
      if (opened) sess = std::move(*opened);
      else sess.reset();
      fresh = sess.has_value();
    }
    // The record script first, so that the backfill comes before this look.
    if (sess && sess->alive() && !self &&
        !keepRecorder(alias, listed, fresh, *sess, askBound, why, tries))
      sess.reset();
    if (sess && sess->alive() && listed) {
      auto t0 = std::chrono::steady_clock::now();
      auto pong = sess->ask(kPingCall, askBound, why);
      double ping = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      auto text = pong ? sess->ask(kSampleCall, askBound, why) : std::nullopt;
      if (text) {
        auto now = std::chrono::steady_clock::now();
        auto r = parseReading(*text);
        if (r) {
          double secs = std::chrono::duration<double>(now - prevAt).count();
          sample s = derive(*r, prev ? &*prev : nullptr, secs, unixNow());
          s.ping = self ? -1 : ping;
          prev = *r;
          prevAt = now;
          if (auto st = hist_.add(alias, {s}); !st)
            std::cerr << "tolmvps: " << st.err().message << std::endl;
          report(alias, true, {}, s, &*r);
        } else {
          // A server whose answers make no sense is not trusted for the next
          // look either: start afresh.
          why = {r.err().message, ""};
          sess.reset();
        }
      }
    }
    if (stop.stopped()) break;
    if (!sess || !sess->alive()) report(alias, false, why, std::nullopt, nullptr);
    stop.waitUntil(started + every);
  }
}

}  // namespace tolmvps
