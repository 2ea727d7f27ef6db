#include "split/manager/manager.h"

#include <set>
#include <utility>

#include "split/chrome/extwrite.h"

namespace tolm::split {

splitMgr::splitMgr(stopSignal ctx, boost::asio::any_io_executor ex, lineInputs lines)
    : ctx_(ctx.child()), brs_(ctx_), lines_(std::move(lines)), exec_(std::move(ex)) {}

splitMgr::~splitMgr() {
  shutdown();
  // Only the jobs of a manager nobody shares can be left here.
  jobs_.waitAll();
  saves_.join();
  // Its own tasks call back into this manager: they end while all is here.
  addSrv_.reset();
}

std::shared_ptr<splitMgr> newSplitMgr(stopSignal ctx, boost::asio::any_io_executor ex) {
  auto m = std::make_shared<splitMgr>(std::move(ctx), std::move(ex));
  auto loaded = loadSplitConfig(splitConfigPath());
  if (!loaded) {
    m->cfgErr_ = loaded.err().message;
    return m;
  }
  splitConfig copy;
  {
    std::lock_guard lk(m->mu_);
    m->cfg_ = std::move(*loaded);
    std::vector<std::string> ids;
    for (const auto& e : m->cfg_.Exits) ids.push_back(e.ID);
    m->restartExits(ids);
    copy = m->cfg_;
  }
  syncExtensions(copy);
  return m;
}

void splitMgr::startJob(std::function<json()> work, std::function<void(json)> deliver) {
  // Empty only for a manager nobody shares; its destructor waits instead.
  std::shared_ptr<splitMgr> self = weak_from_this().lock();
  std::uint64_t number = 0;
  {
    std::lock_guard lk(deliverMu_);
    number = nextJob_++;
  }
  jobs_.start(
      [this, self = std::move(self), number, work = std::move(work), deliver = std::move(deliver)] {
        json answer = work();
        std::lock_guard lk(deliverMu_);
        if (number >= keepFrom_) deliver(std::move(answer));
      });
}

void splitMgr::shutdown(std::chrono::milliseconds jobsWait) {
  std::call_once(shutdownOnce_, [&] {
    const auto jobsUntil = taskBook::clock::now() + jobsWait;
    // The jobs see it first: an add still undoes what it did.
    ctx_.fire();
    std::map<std::string, std::shared_ptr<exitRun>> exits;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      exits.swap(exits_);
    }
    brs_.stopAll();
    // A restart still in flight would reopen the gate after its close.
    tasks_.waitAll();
    jobs_.waitUntil(jobsUntil);
    {
      std::lock_guard lk(deliverMu_);
      keepFrom_ = nextJob_;
    }
    for (auto& entry : exits) task([r = entry.second] { r->close(); });
    exits.clear();
    tasks_.waitAll();
    // The panel client goes away with its owner; a late job must not reach it.
    std::unique_lock lk(panelMu_);
    panel_ = nullptr;
  });
}

void splitMgr::setPanel(panel::panelSource* p) {
  std::unique_lock lk(panelMu_);
  panel_ = p;
}

bool splitMgr::hasPanel() const {
  std::shared_lock lk(panelMu_);
  return panel_ != nullptr;
}

std::shared_ptr<exitRun> splitMgr::newRunner(const std::string& id) {
  auto r = std::make_shared<exitRun>(*this, id, exec_);
  exits_[id] = r;
  return r;
}

void splitMgr::restartExits(const std::vector<std::string>& ids) {
  if (closed_) return;
  std::set<std::string> done;
  for (const auto& id : ids) {
    if (!done.insert(id).second || cfg_.findExit(id) == nullptr) continue;
    auto it = exits_.find(id);
    std::shared_ptr<exitRun> r = it != exits_.end() ? it->second : newRunner(id);
    task([r] { r->restart(); });
  }
}

void splitMgr::dropExits() {
  for (auto it = exits_.begin(); it != exits_.end();) {
    if (cfg_.findExit(it->first) != nullptr) {
      ++it;
      continue;
    }
    std::shared_ptr<exitRun> r = std::move(it->second);
    it = exits_.erase(it);
    task([r] { r->close(); });
  }
}

status splitMgr::mutate(const editFn& edit) {
  if (!cfgErr_.empty()) return error(cfgErr_);
  const auto path = splitConfigPath();
  auto copy = parseSplitConfig(splitConfigText(cfg_), path);
  if (!copy) return copy.err();
  if (auto st = edit(*copy); !st) return st;
  if (auto st = saveSplitConfig(path, *copy); !st) return st;
  cfg_ = std::move(*copy);
  return {};
}

void splitMgr::withConfig(const std::function<void(const splitConfig&)>& fn) {
  std::lock_guard lk(mu_);
  fn(cfg_);
}

void splitMgr::hello(const std::string& profile, const std::string& exitID) {
  seen_.hello(profile, exitID);
}

std::map<std::string, std::string> splitMgr::namesOf(const std::vector<chromeProfile>& profiles) {
  std::lock_guard lk(mu_);
  std::map<std::string, std::string> out;
  for (const auto& p : profiles) {
    auto it = cfg_.Names.find(p.Dir);
    if (it != cfg_.Names.end() && !it->second.empty()) {
      out[p.Dir] = it->second;
    } else {
      out[p.Dir] = p.Name.empty() ? p.Dir : p.Name;
    }
  }
  return out;
}

std::map<std::string, std::string> splitMgr::profileNames() {
  return namesOf(profiles_.profiles().profiles);
}

void splitMgr::storeProbe(const std::string& host, const std::string& landingID, probeResult r) {
  std::lock_guard lk(flowMu_);
  probes_[host + "|" + landingID] = std::move(r);
}

std::pair<std::optional<probeResult>, bool> splitMgr::cachedProbe(const std::string& host,
                                                                  const std::string& landingID) {
  std::lock_guard lk(flowMu_);
  auto it = probes_.find(host + "|" + landingID);
  if (it == probes_.end()) return {std::nullopt, false};
  const bool fresh = std::chrono::system_clock::now() - it->second.at < std::chrono::minutes(5);
  return {it->second, fresh};
}

void splitMgr::storeProbe(const std::string& alias, const std::vector<std::string>& ips,
                          const onboarding::exitPlace& at,
                          std::chrono::system_clock::time_point when) {
  storeProbe(alias, "", probeResult{ips, geoInfo{at.CC, at.City}, when});
}

void splitMgr::refreshLines(const stopSignal& stop) {
  std::shared_lock lk(panelMu_);
  lines_.refresh(stop, panel_);
}

status splitMgr::importSSH(const stopSignal& stop, const std::string& alias,
                           const std::string& name, bool record) {
  std::shared_lock lk(panelMu_);
  if (panel_ == nullptr) return error("没有连接面板");
  return panel_->importSSH(stop, alias, name, record);
}

}  // namespace tolm::split
