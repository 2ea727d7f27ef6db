/*
 * Asks the geolocation service for a place with one GET sent through the hop, and hands the body
 * of a 200 answer to parseGeoReply.
 */
#include "split/exit/geolookup.h"

#include "platform/platform.h"
#include "split/net/hopclient.h"

namespace tolm::split {

asio::awaitable<result<geoInfo>> lookupGeo(stopSignal stop, std::shared_ptr<const socksHop> hop) {
  // Trailing slashes are dropped, so a base ending in "//" still gives one slash before "json".
  std::string base = platform::services().geo;
  while (!base.empty() && base.back() == '/') base.pop_back();
  httpRequest req;
  req.url = base + "/json";
  req.headers = {{"Accept", "application/json"}};
  const hopClient client(std::move(hop));
  auto res = co_await client.send(std::move(req), stop);
  if (!res) co_return res.err();
  if (res->status != 200) co_return error("查询地点返回 " + std::to_string(res->status));
  co_return parseGeoReply(res->body);
}

}  // namespace tolm::split
