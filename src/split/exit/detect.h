// The exit's public IP: what the what-is-my-IP endpoints see through a hop,
// and the comparison with the exit's expected entries.
//
// Thread safety: plain functions; the coroutines share nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stop.h"
#include "split/net/hop.h"

namespace tolm::split {

// One what-is-my-IP endpoint: it answers a GET with the caller's IP as text.
struct ipEndpoint {
  std::string kind;  // "4": answers over IPv4 only; "any": over either family
  std::string url;
};

// The endpoints asked, in order: "4", then "any". The first is also the
// target of the forwarding test of a new server.
std::vector<ipEndpoint> detectionTable();
// The endpoint asked instead when the one of `kind` fails: "4" has one.
std::optional<std::string> fallbackFor(std::string_view kind);

// How much of an endpoint's answer is read.
inline constexpr std::size_t kIPReplyLimit = 256;

// The exit's addresses as the endpoints see them through `hop`, each once, in
// the order first found, in canonical text. One entry that fails does not
// spoil the others. The limit of `ctx` (its deadline) covers all requests.
//   Errors: "检测出口失败：<the last failure>", where a failure is the client's
//   error, "<url> 返回 <status>" or "<url> 返回的不是 IP"; "检测出口失败：没有拿到出口
//   IP" when nothing failed and nothing was found.
boost::asio::awaitable<result<std::vector<std::string>>> detectExit(
    stopSignal ctx, std::shared_ptr<const socksHop> hop);

// The code of a mismatchError (see error::has).
inline constexpr std::string_view kMismatch = "mismatch";

// The exit answered, with an IP that is not allowed. The message is the
// inner error's.
error mismatchError(error inner);

// Every detected IP must be allowed by the expected entries.
//   Errors: "没有检测到出口 IP"; "实际 IP <refused, joined by 、> 和确认过的（<all
//   entries, joined by 、>）不一样".
status checkExit(const std::vector<std::string>& ips, const std::vector<std::string>& expected);

}  // namespace tolm::split
