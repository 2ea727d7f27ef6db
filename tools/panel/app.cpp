#include "app.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/version.hpp>
#include <iostream>

#include "assets.h"
#include "base/json.h"
#include "monitor.h"

namespace tolmvps {

namespace {

response reply(const request& req, http::status status, const tolm::json& body) {
  response res(status, req.version());
  res.set(http::field::server, "tolmvps");
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = tolm::jsonCompact(body);
  res.prepare_payload();
  return res;
}

response failure(const request& req, http::status status, std::string_view why) {
  return reply(req, status, tolm::json{{"error", why}});
}

// The request body as a JSON object, or nullopt.
std::optional<tolm::json> bodyObject(const request& req) {
  auto j = tolm::parseJson(req.body());
  if (!j || !j->is_object()) return std::nullopt;
  return std::move(*j);
}

std::optional<std::string> stringField(const tolm::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool isIPv6(const std::string& host) {
  return host.find(':') != std::string::npos;
}

bool isIPLiteral(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

bool app::sameOrigin(const request& req) {
  auto origin = req.find(http::field::origin);
  if (origin == req.end()) return true;
  auto host = req.find(http::field::host);
  if (host == req.end()) return false;
  std::string_view o = origin->value();
  std::string h(host->value());
  return o == "http://" + h || o == "https://" + h;
}

bool app::watches(const std::string& alias) {
  if (alias.empty()) return false;
  for (const serverRow& s : db_.servers())
    if (s.alias == alias) return true;
  return false;
}

bool app::loggedIn(const request& req) {
  auto it = req.find(http::field::cookie);
  return it != req.end() && sessions_.valid(cookieValue(it->value(), kSessionCookie));
}

response app::withSession(const request& req) {
  response res = reply(req, http::status::ok, tolm::json{{"ok", true}});
  res.set(http::field::set_cookie, std::string(kSessionCookie) + "=" + sessions_.open() +
                                       "; Path=/; HttpOnly; SameSite=Lax");
  return res;
}

response app::publicInfo(const request& req) {
  return reply(req, http::status::ok,
               tolm::json{{"public_status", "ok"},
                          {"site_name", db_.siteName()},
                          {"password_login", db_.adminHash().has_value()}});
}

response app::desktopLogin(const request& req) {
  auto body = bodyObject(req);
  if (!body) return failure(req, http::status::bad_request, "bad json");
  auto key = stringField(*body, "key");
  if (!key) return failure(req, http::status::bad_request, "key missing");
  if (!desktopKeyMatches(keyFile_, *key)) {
    std::cout << "tolmvps: desktop login refused" << std::endl;
    return failure(req, http::status::unauthorized, "wrong key");
  }
  return withSession(req);
}

response app::passwordLogin(const request& req) {
  auto body = bodyObject(req);
  if (!body) return failure(req, http::status::bad_request, "bad json");
  auto pass = stringField(*body, "password");
  if (!pass) return failure(req, http::status::bad_request, "password missing");
  auto stored = db_.adminHash();
  if (!stored || !verifyPassword(*stored, *pass)) {
    std::cout << "tolmvps: password login refused" << std::endl;
    return failure(req, http::status::unauthorized, "wrong password");
  }
  return withSession(req);
}

response app::listServers(const request& req) {
  if (!loggedIn(req)) return failure(req, http::status::unauthorized, "login required");
  tolm::json list = tolm::json::array();
  for (const serverRow& s : db_.servers()) {
    bool literal = isIPLiteral(s.host);
    std::string ip = literal ? s.host : std::string();
    list.push_back({{"name", s.name},
                    {"region", ""},
                    {"ssh_alias", s.alias},
                    {"online", s.online},
                    {"ip", ip},
                    {"host",
                     {{"ipv4", literal && !isIPv6(ip) ? ip : ""},
                      {"ipv6", literal && isIPv6(ip) ? ip : ""},
                      {"country", ""},
                      {"city", ""}}},
                    {"record", s.record}});
  }
  return reply(req, http::status::ok, tolm::json{{"servers", std::move(list)}, {"admin", true}});
}

response app::addMonitor(const request& req) {
  if (!loggedIn(req)) return failure(req, http::status::unauthorized, "login required");
  auto body = bodyObject(req);
  if (!body) return failure(req, http::status::bad_request, "bad json");
  auto alias = stringField(*body, "alias");
  auto name = stringField(*body, "name");
  auto record = body->find("record");
  if (!alias || alias->empty() || alias->size() > 256 || (name && name->size() > 256) ||
      (record != body->end() && !record->is_boolean())) {
    return failure(req, http::status::bad_request, "alias, name and record expected");
  }
  std::string shown = name && !name->empty() ? *name : *alias;
  if (auto st = db_.upsertServer(*alias, shown, record != body->end() && record->get<bool>());
      !st) {
    std::cerr << "tolmvps: " << st.err().message << std::endl;
    return failure(req, http::status::internal_server_error, "database");
  }
  std::cout << "tolmvps: monitoring " << *alias << std::endl;
  if (mon_) mon_->poke();
  return reply(req, http::status::ok, tolm::json{{"ok", true}});
}

namespace {

std::string_view contentType(std::string_view name) {
  auto ends = [&](std::string_view e) {
    return name.size() >= e.size() && name.substr(name.size() - e.size()) == e;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

response file(const request& req, std::string_view name, std::string_view cache) {
  auto bytes = tolmvps::asset(name);
  if (!bytes) return failure(req, http::status::not_found, "not found");
  response res(http::status::ok, req.version());
  res.set(http::field::server, "tolmvps");
  res.set(http::field::content_type, contentType(name));
  res.set(http::field::cache_control, cache);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  res.keep_alive(req.keep_alive());
  if (req.method() != http::verb::head) res.body() = std::string(*bytes);
  res.prepare_payload();
  if (req.method() == http::verb::head) res.content_length(bytes->size());
  return res;
}

}  // namespace

response app::page(const request& req) { return file(req, "dashboard.html", "no-store"); }

response app::asset(const request& req) {
  std::string_view target = req.target();
  std::string_view name = target.substr(0, target.find('?')).substr(std::string_view("/assets/").size());
  if (name.empty() || name.find("..") != std::string_view::npos || name == "dashboard.html")
    return failure(req, http::status::not_found, "not found");
  return file(req, name, "no-cache");
}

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
      {"/api/servers", false, &app::listServers},
      {"/api/admin/ssh/monitor", true, &app::addMonitor},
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
    return (this->*r.fn)(req);
  }
  return failure(req, http::status::not_found, "not found");
}

}  // namespace tolmvps
