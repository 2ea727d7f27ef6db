// The panel's requests: routing and answers, without the network.
//
// Every request under /api/admin needs a session; one that changes
// something is also refused when it comes from a page of another origin.
//
// Thread safety: handle() may run on several threads at once.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "auth.h"
#include "base/json.h"
#include "store.h"
#include "throttle.h"

namespace tolmvps {

namespace http = boost::beast::http;
using request = http::request<http::string_body>;
using response = http::response<http::string_body>;

class alerts;
class history;
class monitor;

class app {
 public:
  // `mon` and `al` may be null (monitoring off). `port` is the one the panel
  // listens on, named in its proof of the desktop key.
  app(store& db, history& hist, alerts* al, std::filesystem::path keyFile, monitor* mon,
      std::uint16_t port)
      : db_(db), hist_(hist), alerts_(al), keyFile_(std::move(keyFile)), mon_(mon), port_(port) {}

  // `peer` is the client's address, for slowing down password guessing.
  response handle(const request& req, const std::string& peer);
  // True for a request whose answer costs a password hash; the listener runs
  // it apart so that other requests do not wait behind it.
  static bool slow(const request& req);
  // True for a request with a valid session cookie.
  bool loggedIn(const request& req);
  // True when a browser says the request comes from a page of this panel
  // (or says nothing, as programs do).
  static bool sameOrigin(const request& req);
  // True for the SSH alias of a server the panel watches.
  bool watches(const std::string& alias);

 private:
  response publicInfo(const request& req);
  response desktopLogin(const request& req);
  response desktopProof(const request& req);
  response passwordLogin(const request& req, const std::string& peer);
  response logout(const request& req);
  response listServers(const request& req);
  response addMonitor(const request& req);
  response page(const request& req);
  response asset(const request& req);
  response withSession(const request& req);

  // Under /api/admin (admin.cpp).
  response overview(const request& req);
  response serverHistory(const request& req);
  response pingHistory(const request& req);
  response sshHosts(const request& req);
  response importHosts(const request& req);
  response removeServer(const request& req);
  response setRecord(const request& req);
  response settings(const request& req);
  response saveSettings(const request& req);
  response setPassword(const request& req);
  response alertList(const request& req);
  response newAlerts(const request& req);
  response addAlert(const request& req);
  response removeAlert(const request& req);

  store& db_;
  history& hist_;
  alerts* alerts_;
  std::filesystem::path keyFile_;
  monitor* mon_;
  std::uint16_t port_;
  sessions sessions_;
  loginThrottle throttle_;
};

// Answers shared by app.cpp and admin.cpp.
response reply(const request& req, http::status status, const std::string& jsonBody);
response failure(const request& req, http::status status, std::string_view why);
// The request body as a JSON object, or nullopt.
std::optional<tolm::json> bodyObject(const request& req);
// The first value of query parameter `name` in the request's target, decoded.
std::string queryParam(const request& req, std::string_view name);

}  // namespace tolmvps
