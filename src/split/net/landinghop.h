// landingHopFor: a stored landing of the split configuration as a hop, with
// its password unprotected.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "split/config/records.h"
#include "split/net/hop.h"

namespace tolm::split {

struct landingLookup {
  std::shared_ptr<const landingHop> hop;  // null: no landing, or an error
  std::string name;                       // the landing's Name, also with an error
  status err;
};

// An empty ID means no landing. The stored password is unprotected only when
// the landing has a user.
//   Errors: "这个住宅 IP 已经不存在了，请重新选择出口"; "住宅 IP「%s」%w，请重新粘贴一次"
//   with the landing's name around the unprotect failure, which stays the cause.
// REQUIRES: the caller holds the lock of the live configuration.
landingLookup landingHopFor(const splitConfig& cfg, std::string_view landingID);

}  // namespace tolm::split
