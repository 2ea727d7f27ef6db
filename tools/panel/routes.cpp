// Every request the panel answers, in one table: path, method, handler.
#include "app.h"

namespace tolmvps {

namespace {

using handler = response (*)(app&, const request&, const std::string& peer);

// Turns a member function into a plain function of the handler type at compile time, so that the
// table can hold it. The peer address is dropped; a handler that needs it takes a lambda instead,
// as the login does.
template <response (app::*fn)(const request&)>
response call(app& a, const request& req, const std::string&) {
  return (a.*fn)(req);
}

}  // namespace

// The paths must match the table in handle, or the request runs on the connection's own executor.
// The method is not looked at, so a GET to either path also goes to the pool and gets its 405
// there.
bool app::slow(const request& req) {
  std::string_view target = req.target();
  std::string_view path = target.substr(0, target.find('?'));
  return path == "/api/auth/login" || path == "/api/admin/password";
}

response app::handle(const request& req, const std::string& peer) {
  std::string_view target = req.target();
  // Without a '?', find gives npos and substr keeps the whole target.
  std::string_view path = target.substr(0, target.find('?'));
  // HEAD passes wherever GET does; a method that is neither of these nor POST gets 405 on a known
  // path.
  bool get = req.method() == http::verb::get || req.method() == http::verb::head;
  bool post = req.method() == http::verb::post;
  struct route {
    std::string_view path;
    bool wantPost;
    handler fn;
  };
  static constexpr route routes[] = {
      {"/api/public/info", false, call<&app::publicInfo>},
      {"/api/auth/desktop", true, call<&app::desktopLogin>},
      {"/api/auth/desktop/proof", true, call<&app::desktopProof>},
      {"/api/auth/login", true,
       [](app& a, const request& r, const std::string& p) { return a.passwordLogin(r, p); }},
      {"/api/auth/logout", true, call<&app::logout>},
      {"/api/servers", false, call<&app::listServers>},
      {"/api/admin/ssh/monitor", true, call<&app::addMonitor>},
      {"/api/admin/overview", false, call<&app::overview>},
      {"/api/admin/history", false, call<&app::serverHistory>},
      {"/api/admin/ping", false, call<&app::pingHistory>},
      {"/api/admin/ssh/hosts", false, call<&app::sshHosts>},
      {"/api/admin/ssh/import", true, call<&app::importHosts>},
      {"/api/admin/servers/remove", true, call<&app::removeServer>},
      {"/api/admin/servers/record", true, call<&app::setRecord>},
      {"/api/admin/settings", false, call<&app::settings>},
      {"/api/admin/settings/save", true, call<&app::saveSettings>},
      {"/api/admin/password", true, call<&app::setPassword>},
      {"/api/admin/alerts", false, call<&app::alertList>},
      {"/api/admin/alerts/new", false, call<&app::newAlerts>},
      {"/api/admin/alerts/add", true, call<&app::addAlert>},
      {"/api/admin/alerts/remove", true, call<&app::removeAlert>},
      {"/", false, call<&app::page>},
      {"/admin", false, call<&app::page>},
      {"/admin/", false, call<&app::page>},
  };
  // Assets match by prefix, so they are handled ahead of the table, which compares whole paths.
  if (path.rfind("/assets/", 0) == 0) {
    if (!get) return failure(req, http::status::method_not_allowed, "method not allowed");
    return asset(req);
  }
  // The first row with the path settles the request, so a path can have one row and one method.
  // The checks run in the order 405, 403, 401, before the handler is called.
  for (const route& r : routes) {
    if (r.path != path) continue;
    if (r.wantPost ? !post : !get)
      return failure(req, http::status::method_not_allowed, "method not allowed");
    // A page of another origin may not act through the user's browser.
    if (post && !sameOrigin(req)) return failure(req, http::status::forbidden, "cross-origin");
    // The login check hangs on the prefix alone: a new route under /api/admin/ gets it without
    // further work, while one placed elsewhere must check for itself.
    if (path.rfind("/api/admin/", 0) == 0 && !loggedIn(req))
      return failure(req, http::status::unauthorized, "login required");
    return r.fn(*this, req, peer);
  }
  return failure(req, http::status::not_found, "not found");
}

}  // namespace tolmvps
