// The binding flow: what a server (and a landing behind it) would show the
// sites, and the configuration edits that bind a profile to an exit or take
// the IPs of a recheck. The split manager's flow methods are built on these.
//
// Thread safety: plain functions on values; the probes share nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/stop.h"
#include "split/chrome/profiles.h"
#include "split/config/records.h"
#include "split/manager/flowtypes.h"
#include "split/net/hop.h"

namespace tolm::split {

// The public IPs seen through `hop` (40 seconds at most) and, when asked, the
// place behind them (12 seconds at most; a failure leaves it empty).
//   Errors: detectExit's; "这个住宅 IP 每次连接都在变，请换成固定 IP 的" when a
//   chained landing showed more than one IPv4 address.
boost::asio::awaitable<result<probeResult>> probeVia(stopSignal stop,
                                                     std::shared_ptr<const socksHop> hop,
                                                     bool withGeo);

// probeVia through a temporary dynamic forward to `host`, chained to
// `landing` when given. The forward is stopped on every way out.
//   Errors: "请选择线路" for a host that is not an SSH destination; the
//   forward's start error; probeVia's.
boost::asio::awaitable<result<probeResult>> probeHost(stopSignal stop, std::string host,
                                                      std::shared_ptr<const landingHop> landing,
                                                      bool withGeo);

// The probe as the manager's jobs call it: blocking, on a thread that is not
// the executor's.
using hostProber =
    std::function<result<probeResult>(const stopSignal& stop, const std::string& host,
                                      std::shared_ptr<const landingHop> landing, bool withGeo)>;

// What use() answers: the exit's ID, also when only the extension could not
// be written (then err says so).
struct useAnswer {
  std::string exit;
  status err;
};

// Binds the profile to the exit (none for an empty ID), keeping the bindings
// sorted by profile in byte order, one per profile. An object rather than a
// function: with std::string arguments, argument-dependent lookup would
// otherwise prefer std::bind and silently build a binder instead.
struct bindProfileFn {
  void operator()(splitConfig& c, const std::string& profile, const std::string& exitID) const;
};
inline constexpr bindProfileFn bind{};

// The plan's landing, if it still exists, takes the probe's IPs as both its
// confirmed and its last-detected IPs, and the probe's place when it has one.
void confirmLanding(splitConfig& c, const splitPlan& p);

// The edit of a used recheck plan: the exit takes the probe's IPs as its
// expected ones. Its ID comes back; the exits to restart are appended to
// `restart`.
//   Errors: "设置刚刚有变化，请重新选择"; parseExpect's.
result<std::string> recheckEdit(splitConfig& c, const splitPlan& p,
                                std::vector<std::string>& restart);

// The edit of a used binding plan: reuses (and switches on) the exit of the
// plan's host and landing, or creates it with the probe's IPs and a gate
// port that `portFree` accepts, then moves the profile onto it. The exit's
// ID comes back; the exits to restart are appended to `restart`.
//   Errors: "设置刚刚有变化，请重新选择" when the configuration moved on since
//   the plan; validateExit's and pickPort's.
result<std::string> bindingEdit(splitConfig& c, const splitPlan& p,
                                const std::function<bool(int)>& portFree,
                                std::vector<std::string>& restart);

// The current Chrome profile with that folder name.
//   Errors: the error of reading the profiles; "Chrome 里没有这个用户了".
result<chromeProfile> findProfile(const std::string& dir);

}  // namespace tolm::split
