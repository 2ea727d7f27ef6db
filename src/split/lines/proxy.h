// Proxy import: landings (upstream SOCKS5 proxies) from pasted text. The text
// is parsed line by line; each accepted proxy is tested through one SSH
// dynamic forward to a test server and saved as a landing when it works.
//
// The parsers are plain functions. addProxies is a coroutine that takes what
// it needs of the split manager as callbacks and holds no lock of its own.
// Its testing tasks may call the callbacks from several threads at once, so
// each callback takes the lock it needs (save the manager's mu, remember its
// flowMu) and holds nothing else.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/stop.h"
#include "split/config/geo.h"
#include "split/config/records.h"
#include "split/exit/forward.h"
#include "split/exit/probe.h"
#include "split/lines/lines.h"
#include "split/net/hop.h"

namespace tolm::split {

// One accepted proxy of the pasted text.
struct proxyLine {
  int Line = 0;      // 1-based, counting every line of the text
  std::string Host;  // IP or host name; IPv6 without brackets
  int Port = 0;      // 1..65535
  std::string User;  // User and Pass are both empty, or both 1..255 bytes
  std::string Pass;

  bool operator==(const proxyLine&) const = default;
};

struct proxyLineErr {
  int Line = 0;
  std::string Msg;

  bool operator==(const proxyLineErr&) const = default;
};

// One line of the import's answer.
struct proxyResult {
  int Line = 0;
  bool OK = false;
  std::string ID;
  std::string Name;
  std::string CC;
  std::string Place;
  std::vector<std::string> IPs;
  std::string Msg;

  bool operator==(const proxyResult&) const = default;
};

// {"line", "ok", then "id", "name", "cc", "place", "ips", "msg", each left out
// when empty}.
json toJson(const proxyResult& r);

inline constexpr std::size_t kMaxProxyLines = 50;
inline constexpr std::size_t kProxyTestsAtOnce = 4;

struct parsedProxies {
  std::vector<proxyLine> ok;
  std::vector<proxyLineErr> bad;
};

// Every line of `text`: blank and "#" lines skipped, repeats (same host
// ignoring case, port and user) dropped silently, at most kMaxProxyLines
// entries.
parsedProxies parseProxyLines(std::string_view text);

// One trimmed line in the colon form host:port:user:password, the at-sign
// form user:password@host:port, or host:port, each optionally behind
// "socks://", "socks5://" or "socks5h://". Line is left 0.
result<proxyLine> parseProxyLine(std::string_view line);

struct hostPort {
  std::string host;  // without brackets
  int port = 0;
};

// "host:port" or "[IPv6]:port".
result<hostPort> proxyHostPort(std::string_view text);

// The test server when none is given: the first line with a Host that is
// online, else the first of unknown state, else the first offline one; empty
// when no line has a Host.
std::string pickTestServer(const std::vector<splitLine>& lines);

// What addProxies needs of the split manager. probe, save and saveOn are
// required.
struct proxyImport {
  // The current lines (for the test server when none is given).
  std::vector<splitLine> lines;
  // Probes the public IPs and place through the hop (the binding flow's
  // probeVia with the place asked for).
  std::function<boost::asio::awaitable<result<probeResult>>(stopSignal,
                                                            std::shared_ptr<const socksHop>)>
      probe;
  // Saves the tested proxy as a landing (the manager's putLanding).
  std::function<result<splitLanding>(const proxyLine&, const probeResult&)> save;
  // Where save runs: a save takes locks and waits for the disk, so not on
  // the threads that carry relays. One thread keeps the saves in order.
  boost::asio::any_io_executor saveOn;
  // Files the probe for the test server and the landing's ID (storeProbe);
  // may be empty.
  std::function<void(const std::string& host, const std::string& landingID, const probeResult&)>
      remember;
  // Starts the test forward; startDynamicForward unless a test replaces it.
  std::function<boost::asio::awaitable<result<dynamicForward>>(stopSignal, std::string)> forward =
      startDynamicForward;
};

// Parses `text`, tests every accepted proxy through one dynamic forward to
// `testHost` (or pickTestServer of the lines), at most kProxyTestsAtOnce at
// once, and saves each working one. The results are the rejected lines and
// the tested ones, sorted by line number. The forward is stopped after the
// last test.
//   Errors: "还没有内容，请粘贴住宅 IP 那一行" (nothing to import); "没有可以用来测试的
//   VPS"; the forward's start error.
boost::asio::awaitable<result<std::vector<proxyResult>>> addProxies(stopSignal stop,
                                                                    std::string text,
                                                                    std::string testHost,
                                                                    proxyImport with);

// The edit of putLanding on the configuration copy inside mutate.
struct landingSaved {
  splitLanding landing;              // as stored
  std::vector<std::string> restart;  // enabled exits chained through a changed landing
};

// Updates the landing with the same address (ignoring case), port and user in
// place (ID, name and confirmed IPs kept; the last such one when there are
// several) or appends a new one named after the probe's place. The password is
// stored through protectSecret. `nowUnix` becomes its Checked time.
//   Errors: those of validateLanding and protectSecret; `cfg` is then
//   unchanged.
result<landingSaved> putLandingIn(splitConfig& cfg, const proxyLine& proxy,
                                  const probeResult& probe, std::int64_t nowUnix);

}  // namespace tolm::split
