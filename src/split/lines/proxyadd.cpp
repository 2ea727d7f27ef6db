// addProxies: the import of pasted proxies through one test forward.
#include <algorithm>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/stop_asio.h"
#include "split/exit/friendlyerr.h"
#include "split/lines/proxy.h"

namespace tolm::split {
namespace {

namespace asio = boost::asio;

// What the testing tasks share. Each task writes only the results it took.
struct importRun {
  stopSignal stop;
  std::string testHost;
  std::string forwardAddr;
  proxyImport with;
  std::vector<proxyLine> proxies;
  std::vector<proxyResult> results;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> running{0};
  stopSignal allDone;
};

// run.with.save on run.with.saveOn; the caller goes on where it was.
asio::awaitable<result<splitLanding>> saveAway(importRun& run, const proxyLine& p,
                                               const probeResult& probe) {
  auto back = co_await asio::this_coro::executor;
  co_await asio::post(asio::bind_executor(run.with.saveOn, asio::use_awaitable));
  result<splitLanding> saved = run.with.save(p, probe);
  co_await asio::post(asio::bind_executor(back, asio::use_awaitable));
  co_return saved;
}

asio::awaitable<void> testOne(importRun& run, const proxyLine& p, proxyResult& out) {
  out.Line = p.Line;
  auto landing = std::make_shared<const landingHop>(landingHop{p.Host, p.Port, p.User, p.Pass});
  auto hop = std::make_shared<const socksHop>(socksHop{run.forwardAddr, std::move(landing)});
  result<probeResult> probe = co_await run.with.probe(run.stop, std::move(hop));
  if (!probe) {
    out.Msg = friendlyErr(probe.err().message);
    co_return;
  }
  result<splitLanding> saved = co_await saveAway(run, p, *probe);
  if (!saved) {
    out.Msg = saved.err().message;
    co_return;
  }
  if (run.with.remember) run.with.remember(run.testHost, saved->ID, *probe);
  out.OK = true;
  out.ID = saved->ID;
  out.Name = saved->Name;
  out.CC = saved->CC;
  out.Place = saved->place();
  out.IPs = probe->IPs;
}

// One of the slots: tests proxies until none is left.
asio::awaitable<void> slot(std::shared_ptr<importRun> run) {
  for (;;) {
    const std::size_t i = run->next.fetch_add(1);
    if (i >= run->proxies.size()) co_return;
    co_await testOne(*run, run->proxies[i], run->results[i]);
  }
}

}  // namespace

json toJson(const proxyResult& r) {
  json j = json::object();
  j["line"] = r.Line;
  j["ok"] = r.OK;
  if (!r.ID.empty()) j["id"] = r.ID;
  if (!r.Name.empty()) j["name"] = r.Name;
  if (!r.CC.empty()) j["cc"] = r.CC;
  if (!r.Place.empty()) j["place"] = r.Place;
  if (!r.IPs.empty()) j["ips"] = r.IPs;
  if (!r.Msg.empty()) j["msg"] = r.Msg;
  return j;
}

std::string pickTestServer(const std::vector<splitLine>& lines) {
  for (const char* state : {"yes", "", "no"}) {
    for (const auto& l : lines) {
      if (!l.Host.empty() && l.Online == state) return l.Host;
    }
  }
  return "";
}

asio::awaitable<result<std::vector<proxyResult>>> addProxies(stopSignal stop, std::string text,
                                                             std::string testHost,
                                                             proxyImport with) {
  parsedProxies parsed = parseProxyLines(text);
  std::vector<proxyResult> results;
  for (const auto& bad : parsed.bad) {
    proxyResult r;
    r.Line = bad.Line;
    r.Msg = bad.Msg;
    results.push_back(std::move(r));
  }
  if (parsed.ok.empty()) {
    if (results.empty()) co_return error("还没有内容，请粘贴住宅 IP 那一行");
    co_return results;
  }

  if (testHost.empty()) testHost = pickTestServer(with.lines);
  if (!sshDestOK(testHost)) co_return error("没有可以用来测试的 VPS");

  result<dynamicForward> fwd = co_await with.forward(stop, testHost);
  if (!fwd) co_return fwd.err();

  auto run = std::make_shared<importRun>();
  run->stop = stop;
  run->testHost = testHost;
  run->forwardAddr = "127.0.0.1:" + std::to_string(fwd->port);
  run->with = std::move(with);
  run->proxies = std::move(parsed.ok);
  run->results.resize(run->proxies.size());

  // The forward lives until every slot has ended, whatever `stop` does.
  const std::size_t slots = std::min(kProxyTestsAtOnce, run->proxies.size());
  run->running = slots;
  auto ex = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < slots; ++i) {
    asio::co_spawn(ex, slot(run), [run](std::exception_ptr) {
      if (run->running.fetch_sub(1) == 1) run->allDone.fire();
    });
  }
  co_await untilStopped(run->allDone);
  co_await fwd->stop();

  for (auto& r : run->results) results.push_back(std::move(r));
  std::stable_sort(results.begin(), results.end(),
                   [](const proxyResult& a, const proxyResult& b) { return a.Line < b.Line; });
  co_return results;
}

}  // namespace tolm::split
