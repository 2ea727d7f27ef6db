// The split page's background jobs: the operations that do network or
// process work, run with the manager's stop signal so that closing the
// program ends them.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <future>
#include <map>
#include <optional>

#include "base/neterr.h"
#include "base/pagefn.h"
#include "base/text.h"
#include "platform/platform.h"
#include "split/browser/open.h"
#include "split/chrome/extstate.h"
#include "split/lines/proxy.h"
#include "split/manager/flow.h"
#include "split/manager/manager.h"

namespace tolm::split {
namespace {

splitMgr::jobResult failed(error e) {
  return {nullptr, std::move(e)};
}

splitMgr::jobResult badArgs() {
  return failed(error(std::string(kBadPageArgs)));
}

// The string members `keys` of the JSON object `text`, keys matched without
// regard to case; a later duplicate wins, as when decoding in order. Absent
// or null members are empty. Nothing for text that is not such an object.
std::optional<std::map<std::string, std::string>> stringFields(
    const std::string& text, const std::vector<std::string>& keys) {
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& k : keys) out[k] = "";
  for (const auto& [key, value] : doc.items()) {
    const std::string folded = lowerAscii(key);
    if (!out.contains(folded)) continue;
    if (value.is_null()) continue;
    if (!value.is_string()) return std::nullopt;
    out[folded] = value.get<std::string>();
  }
  return out;
}

template <class T>
T runOn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> work) {
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  boost::asio::co_spawn(
      ex,
      [](std::shared_ptr<std::promise<T>> to,
         boost::asio::awaitable<T> w) -> boost::asio::awaitable<void> {
        to->set_value(co_await std::move(w));
      }(done, std::move(work)),
      boost::asio::detached);
  return answer.get();
}

}  // namespace

status splitMgr::setAutostart(bool on) {
  if (!setAutostart_) return error(std::string(kBadPageArgs));
  return setAutostart_(on);
}

splitMgr::jobResult splitMgr::async(const std::string& op, const std::string& arg) {
  if (ctx_.stopped()) return failed(stoppedError());
  if (op == "plan") {
    auto f = stringFields(arg, {"profile", "host", "landing"});
    if (!f) return badArgs();
    auto p = plan(ctx_, (*f)["profile"], (*f)["host"], (*f)["landing"]);
    if (!p) return failed(p.err());
    return {planView(*p), {}};
  }
  if (op == "recheck") {
    auto p = planRecheck(ctx_, arg);
    if (!p) return failed(p.err());
    return {planView(*p), {}};
  }
  if (op == "lines") {
    refreshLines(ctx_);
    return {nullptr, {}};
  }
  if (op == "add-proxies") {
    auto f = stringFields(arg, {"text", "host"});
    if (!f) return badArgs();
    return addProxiesJob((*f)["text"], (*f)["host"]);
  }
  if (op == "open-profile") return openProfileJob(arg, false);
  if (op == "open-chrome") return openProfileJob(arg, true);
  if (op == "open-browser") return openBrowserJob(arg);
  if ((op == "server-probe" || op == "server-add") && addSrv_) {
    return {addSrv_->asyncServer(ctx_, op, arg), {}};
  }
  return badArgs();
}

splitMgr::jobResult splitMgr::openBrowserJob(const std::string& id) {
  std::optional<splitBrowser> rec;
  {
    std::lock_guard lk(mu_);
    for (const auto& b : cfg_.Browsers) {
      if (b.ID == id) rec = b;
    }
  }
  // The launch itself happens under mu_, taken once the exit verified, so
  // that an edit of the browser cannot slip in between the check and the
  // start (edits refuse a running browser).
  std::unique_lock<std::mutex> held(mu_, std::defer_lock);
  auto verify = [&](stopSignal stop, const std::string& exitID) -> result<verifiedExit> {
    exitVerdict v = verifyExit(stop, exitID);
    if (!v.err) return v.err.err();
    held.lock();
    bool same = false;
    for (const auto& b : cfg_.Browsers) {
      if (b.ID == id) same = b.Exit == exitID;
    }
    const splitExit* e = cfg_.findExit(exitID);
    if (!same || e == nullptr || !e->Enabled || e->Port != v.exit.Port) {
      held.unlock();
      return error("设置刚刚有变化，请重新选择");
    }
    return verifiedExit{std::move(v.exit), std::move(v.ips)};
  };
  auto got = split::openBrowser(brs_, rec, verify, ctx_);
  if (held.owns_lock()) held.unlock();
  if (!got) return failed(got.err());
  return {*got, {}};
}

splitMgr::jobResult splitMgr::openProfileJob(const std::string& dir, bool skipChecks) {
  profileOpener o;
  o.boundExit = [this](const std::string& d) {
    std::lock_guard lk(mu_);
    for (const auto& b : cfg_.Bindings) {
      if (b.Profile == d) return b.Exit;
    }
    return std::string();
  };
  o.findProfile = [](const std::string& d) { return findProfile(d); };
  o.extState = [this](const chromeProfile& p) {
    const auto checks = extChecks(ext_, seen_, platform::chromeUserDataDir(), platform::extRoot(),
                                  profiles_.profiles().profiles, extClock::now());
    auto it = checks.checks.find(p.Dir);
    return it == checks.checks.end() ? std::string("missing") : it->second.State;
  };
  o.verify = [this](stopSignal stop, const std::string& exitID) -> result<verifiedExit> {
    exitVerdict v = verifyExit(stop, exitID);
    if (!v.err) return v.err.err();
    return verifiedExit{std::move(v.exit), std::move(v.ips)};
  };
  auto got = openProfile(o, ctx_, dir, skipChecks);
  if (!got) return failed(got.err());
  return {*got, {}};
}

splitMgr::jobResult splitMgr::addProxiesJob(const std::string& text, const std::string& host) {
  proxyImport with;
  with.lines = lines_.current().first;
  with.probe = [](stopSignal stop, std::shared_ptr<const socksHop> hop) {
    return probeVia(std::move(stop), std::move(hop), true);
  };
  with.save = [this](const proxyLine& p, const probeResult& probe) -> result<splitLanding> {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::optional<landingSaved> saved;
    std::lock_guard lk(mu_);
    auto st = mutate([&](splitConfig& c) -> status {
      auto r = putLandingIn(c, p, probe, now);
      if (!r) return r.err();
      saved = std::move(*r);
      return {};
    });
    if (!st) return st.err();
    restartExits(saved->restart);
    return saved->landing;
  };
  with.remember = [this](const std::string& h, const std::string& landingID, const probeResult& r) {
    storeProbe(h, landingID, r);
  };
  with.saveOn = saves_.get_executor();
  auto got = runOn(exec_, addProxies(ctx_, text, host, std::move(with)));
  json results = json::array();
  if (got) {
    for (const auto& r : *got) results.push_back(toJson(r));
  }
  json out = json::object();
  out["results"] = std::move(results);
  if (!got) return {std::move(out), got.err()};
  return {std::move(out), {}};
}

}  // namespace tolm::split
