#include "split/exit/detect.h"

#include <algorithm>

#include "base/text.h"
#include "platform/platform.h"
#include "split/config/addr.h"
#include "split/net/hopclient.h"

namespace tolm::split {

namespace {

asio::awaitable<result<std::string>> fetchIP(const hopClient& client, const std::string& url,
                                             const stopSignal& ctx) {
  auto res = co_await client.get(url, ctx);
  if (!res) co_return res.err();
  if (res->status != 200) co_return error(url + " 返回 " + std::to_string(res->status));
  const std::string_view body = std::string_view(res->body).substr(0, kIPReplyLimit);
  auto ip = parseIP(trimSpace(body));
  if (!ip) co_return error(url + " 返回的不是 IP");
  co_return ipText(*ip);
}

}  // namespace

std::vector<ipEndpoint> detectionTable() {
  const auto s = platform::services();
  return {{"4", s.ip4}, {"any", s.ipAny}};
}

std::optional<std::string> fallbackFor(std::string_view kind) {
  if (kind == "4") return platform::services().ip4Fallback;
  return std::nullopt;
}

asio::awaitable<result<std::vector<std::string>>> detectExit(stopSignal ctx,
                                                             std::shared_ptr<const socksHop> hop) {
  const hopClient client(std::move(hop));
  std::vector<std::string> ips;
  std::optional<error> last;
  for (const auto& ep : detectionTable()) {
    auto got = co_await fetchIP(client, ep.url, ctx);
    if (!got) {
      if (auto fb = fallbackFor(ep.kind)) got = co_await fetchIP(client, *fb, ctx);
    }
    if (!got) {
      last = got.err();
      continue;
    }
    if (std::find(ips.begin(), ips.end(), *got) == ips.end()) ips.push_back(*got);
  }
  if (!ips.empty()) co_return ips;
  if (!last) co_return error("检测出口失败：没有拿到出口 IP");
  co_return error::wrap("检测出口失败：" + last->message, *last);
}

error mismatchError(error inner) {
  std::string msg = inner.message;
  error e = error::wrap(std::move(msg), std::move(inner));
  e.code = std::string(kMismatch);
  return e;
}

status checkExit(const std::vector<std::string>& ips, const std::vector<std::string>& expected) {
  if (ips.empty()) return error("没有检测到出口 IP");
  std::vector<std::string> refused;
  for (const auto& ip : ips) {
    if (!ipAllowed(ip, expected)) refused.push_back(ip);
  }
  if (refused.empty()) return {};
  return error("实际 IP " + joinStrings(refused, "、") + " 和确认过的（" +
               joinStrings(expected, "、") + "）不一样");
}

}  // namespace tolm::split
