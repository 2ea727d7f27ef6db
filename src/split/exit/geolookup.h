// lookupGeo: where the public IP behind a hop is, as the geolocation service
// sees it. Keeps no cache.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "base/error.h"
#include "base/stop.h"
#include "split/config/geo.h"
#include "split/net/hop.h"

namespace tolm::split {

// GET <geo service>/json through `hop`, bound to `stop`; the country code and
// city of the answer, cleaned (cleanGeo). Callers treat a failure as an
// unknown place.
//   Errors: the client's error as it is; "查询地点返回 <status>"; the decode
//   error of the answer.
boost::asio::awaitable<result<geoInfo>> lookupGeo(stopSignal stop,
                                                  std::shared_ptr<const socksHop> hop);

}  // namespace tolm::split
