// The add-server dialog's two asynchronous actions.
#include "onboarding/addmgr.h"
#include "onboarding/userr.h"

namespace tolm::onboarding {

namespace {

// The dialog's request; the credentials serve one login only.
struct serverRequest {
  // server-add reads the token, name, credentials and the two flags; the probe reads host, port,
  // user and name. Both share this struct, and fields absent from the request keep their defaults.
  std::string host, user, name, token, password, key, passphrase;
  int port = 0;
  bool confirmed = false, record = false;
};

// Missing keys and null keep the default; a value of another kind fails.
template <class T>
bool take(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    // A port sent as a string or as 22.0 is refused here, not converted.
    if (!it->is_number_integer()) return false;
    const auto v = it->get<long long>();
    // Checked before the value is narrowed to int; otherwise 4294967318 would arrive as 22.
    if (v < INT32_MIN || v > INT32_MAX) return false;
  }
  out = it->get<T>();
  return true;
}

std::optional<serverRequest> decode(std::string_view text) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value and
  // is answered like any other invalid request.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  serverRequest r;
  const bool ok = take(j, "host", r.host) && take(j, "port", r.port) && take(j, "user", r.user) &&
                  take(j, "name", r.name) && take(j, "token", r.token) &&
                  take(j, "password", r.password) && take(j, "key", r.key) &&
                  take(j, "passphrase", r.passphrase) && take(j, "confirmed", r.confirmed) &&
                  take(j, "record", r.record);
  if (!ok) return std::nullopt;
  return r;
}

}  // namespace

json addMgr::asyncServer(const stopSignal& stop, std::string_view action,
                         std::string_view argument) {
  std::optional<serverRequest> req = decode(argument);
  if (!req) return json{{"result", failedOutcome("填写的内容无效")}};
  if (action == "server-add") {
    // Must come before add, because the completion hook set in newSplitAddMgr reads record() when
    // the server has been added.
    setRecordIfIdle(req->record);
    addOutcome o =
        add(stop, req->token, req->name, req->confirmed, req->password, req->key, req->passphrase);
    return json{{"result", o}};
  }
  // Any action other than "server-add" ends up here as a probe.
  result<json> probed = probe(stop, req->host, req->port, req->user, req->name);
  if (probed) return json{{"result", *probed}};
  // Only a userErr carries a hint for the dialog; for other errors the pointer is null and "next"
  // stays empty.
  const error* u = asUserErr(probed.err());
  return json{{"result", failedOutcome(probed.err().message, u ? u->hint : "")}};
}

}  // namespace tolm::onboarding
