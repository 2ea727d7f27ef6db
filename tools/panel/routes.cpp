// Every request the panel answers, in one table: path, method, handler.
#include "app.h"

namespace tolmvps {

response app::handle(const request& req) {
  std::string_view target = req.target();
  std::string_view path = target.substr(0, target.find('?'));
  bool get = req.method() == http::verb::get || req.method() == http::verb::head;
  bool post = req.method() == http::verb::post;
  struct route {
    std::string_view path;
    bool wantPost;
    response (app::*fn)(const request&);
  };
  static constexpr route routes[] = {
      {"/api/public/info", false, &app::publicInfo},
      {"/api/auth/desktop", true, &app::desktopLogin},
      {"/api/auth/login", true, &app::passwordLogin},
      {"/api/auth/logout", true, &app::logout},
      {"/api/servers", false, &app::listServers},
      {"/api/admin/ssh/monitor", true, &app::addMonitor},
      {"/api/admin/overview", false, &app::overview},
      {"/api/admin/history", false, &app::serverHistory},
      {"/api/admin/ping", false, &app::pingHistory},
      {"/api/admin/servers/remove", true, &app::removeServer},
      {"/api/admin/servers/record", true, &app::setRecord},
      {"/api/admin/settings", false, &app::settings},
      {"/api/admin/settings/save", true, &app::saveSettings},
      {"/api/admin/password", true, &app::setPassword},
      {"/api/admin/alerts", false, &app::alertList},
      {"/api/admin/alerts/add", true, &app::addAlert},
      {"/api/admin/alerts/remove", true, &app::removeAlert},
      {"/", false, &app::page},
      {"/admin", false, &app::page},
      {"/admin/", false, &app::page},
  };
  if (path.rfind("/assets/", 0) == 0) {
    if (!get) return failure(req, http::status::method_not_allowed, "method not allowed");
    return asset(req);
  }
  for (const route& r : routes) {
    if (r.path != path) continue;
    if (r.wantPost ? !post : !get)
      return failure(req, http::status::method_not_allowed, "method not allowed");
    // A page of another origin may not act through the user's browser.
    if (post && !sameOrigin(req)) return failure(req, http::status::forbidden, "cross-origin");
    if (path.rfind("/api/admin/", 0) == 0 && !loggedIn(req))
      return failure(req, http::status::unauthorized, "login required");
    return (this->*r.fn)(req);
  }
  return failure(req, http::status::not_found, "not found");
}

}  // namespace tolmvps
