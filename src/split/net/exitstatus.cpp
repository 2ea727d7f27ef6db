/*
 * Turns an exitStatus into JSON and compact text with the same keys in each state, using null for
 * missing lists.
 */
#include "split/net/exitstatus.h"

namespace tolm::split {

namespace {

json listOrNull(const std::vector<std::string>& v) {
  if (v.empty()) return nullptr;
  return json(v);
}

}  // namespace

json toJson(const exitStatus& s) {
  json j = json::object();
  j["app"] = s.App;
  j["exit_id"] = s.ExitID;
  j["name"] = s.Name;
  j["host"] = s.Host;
  j["landing"] = s.Landing;
  j["port"] = s.Port;
  j["enabled"] = s.Enabled;
  j["state"] = s.State;
  j["ok"] = s.OK;
  j["msg"] = s.Msg;
  // Addresses left from an earlier detection are hidden here while the exit is not ok.
  j["ips"] = s.OK ? listOrNull(s.IPs) : json(nullptr);
  j["expect"] = listOrNull(s.Expect);
  j["since"] = s.Since;
  j["checked"] = s.Checked;
  return j;
}

std::string exitStatusText(const exitStatus& s) {
  return jsonCompact(toJson(s));
}

}  // namespace tolm::split
