/*
 * Answers the panel's public, login, server list, monitoring and asset requests, and holds the
 * helpers that read input and build JSON replies. Handlers that take a body parse it first and
 * turn malformed input into a 400 before touching any state. Both logins end in withSession, which
 * puts a new token from sessions_ into a cookie; loggedIn checks that cookie on later requests and
 * logout ends it. Server data comes from db_, with live state from mon_ when monitoring is on, so
 * mon_ is tested for null before each use. Page and asset bytes take a separate path through file,
 * which sets its own headers.
 */
#include "app.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/version.hpp>
#include <iostream>

#include "assets.h"
#include "base/json.h"
#include "base/text.h"
#include "monitor.h"
#include "session.h"

namespace tolmvps {

response reply(const request& req, http::status status, const std::string& jsonBody) {
  response res(status, req.version());
  res.set(http::field::server, "tolmvps");
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = jsonBody;
  // Must follow the body assignment, because it derives Content-Length from the body as it stands.
  res.prepare_payload();
  return res;
}

response failure(const request& req, http::status status, std::string_view why) {
  return reply(req, status, tolm::jsonCompact(tolm::json{{"error", why}}));
}

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, so callers can test for >= 0 before
// combining two digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form-style text: "a%2Fb+c" becomes "a/b c", since 2 * 16 + 15 = 47 is the slash. An
// incomplete or invalid escape such as "%4" at the end or "%zz" is kept as written instead of
// failing.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::optional<tolm::json> bodyObject(const request& req) {
  auto j = tolm::parseJson(req.body());
  if (!j || !j->is_object()) return std::nullopt;
  return std::move(*j);
}

// An absent parameter, one without '=' and one with an empty value all give an empty string, so
// callers cannot tell them apart.
std::string queryParam(const request& req, std::string_view name) {
  std::string_view target = req.target();
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    std::string_view part = rest.substr(0, rest.find('&'));
    // Drops the part and its '&'. The last part has no '&' behind it, so the min keeps the removal
    // within the text and the loop ends on empty.
    rest.remove_prefix(std::min(rest.size(), part.size() + 1));
    auto eq = part.find('=');
    // The name is decoded before the comparison, so an escaped spelling matches too. With no '=',
    // eq is npos and the whole part counts as the name.
    if (percentDecode(part.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : percentDecode(part.substr(eq + 1));
  }
  return {};
}

namespace {

response reply(const request& req, http::status status, const tolm::json& body) {
  // The qualified name is needed: unqualified lookup from here stops at this JSON overload and
  // does not reach the one taking a string.
  return tolmvps::reply(req, status, tolm::jsonCompact(body));
}

// A field of another type counts as missing, so a number sent where text is expected gives nullopt
// and no exception from get.
std::optional<std::string> stringField(const tolm::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only tells the two families apart once isIPLiteral has accepted the text; the colon alone does
// not prove an address.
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
  // A Cookie header without our cookie yields an empty token, which sessions::valid refuses.
  return it != req.end() && sessions_.valid(cookieValue(it->value(), kSessionCookie));
}

response app::withSession(const request& req) {
  response res = reply(req, http::status::ok, tolm::json{{"ok", true}});
  // There is no Max-Age, so the browser drops the cookie when its own session ends. HttpOnly keeps
  // page scripts from reading the token. Logout has to repeat the name and Path, or the browser
  // would keep this cookie beside the cleared one.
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

response app::desktopProof(const request& req) {
  auto body = bodyObject(req);
  if (!body) return failure(req, http::status::bad_request, "bad json");
  auto nonce = stringField(*body, "nonce");
  // The length is tested here; isLowerHex gets the nonce's own size and so only judges the digits.
  if (!nonce || nonce->size() < 32 || nonce->size() > 256 ||
      !tolm::isLowerHex(*nonce, nonce->size())) {
    return failure(req, http::status::bad_request, "nonce must be 32-256 lower-case hex digits");
  }
  // Qualified because the member function of the same name hides the free one. An empty proof
  // means the key file is unusable or the HMAC failed, and both become a 503.
  std::string proof = tolmvps::desktopProof(keyFile_, port_, *nonce);
  if (proof.empty()) return failure(req, http::status::service_unavailable, "no desktop key");
  return reply(req, http::status::ok, tolm::jsonCompact(tolm::json{{"proof", proof}}));
}

response app::passwordLogin(const request& req, const std::string& peer) {
  auto body = bodyObject(req);
  if (!body) return failure(req, http::status::bad_request, "bad json");
  auto pass = stringField(*body, "password");
  if (!pass) return failure(req, http::status::bad_request, "password missing");
  // Asked before the stored hash is read or PBKDF2 runs, so a peer told to wait costs no hashing.
  // Bodies without a password were turned away earlier and do not reach the throttle.
  if (auto wait = throttle_.attempt(peer); wait.count() > 0) {
    response res = reply(req, http::status::too_many_requests,
                         tolm::json{{"error", "密码错误次数太多，请 " + std::to_string(wait.count()) +
                                                  " 秒后再试"},
                                    {"retry_after", wait.count()}});
    res.set(http::field::retry_after, std::to_string(wait.count()));
    return res;
  }
  auto stored = db_.adminHash();
  // With no admin password set the answer is the same as for a wrong one, and no input can log in.
  if (!stored || !verifyPassword(*stored, *pass)) {
    std::cout << "tolmvps: password login refused" << std::endl;
    return failure(req, http::status::unauthorized, "wrong password");
  }
  // Reached only after a verified password, so a failed guess cannot report success to the
  // throttle.
  throttle_.passed(peer);
  return withSession(req);
}

response app::logout(const request& req) {
  if (auto it = req.find(http::field::cookie); it != req.end())
    sessions_.close(cookieValue(it->value(), kSessionCookie));
  response res = reply(req, http::status::ok, tolm::json{{"ok", true}});
  res.set(http::field::set_cookie, std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  return res;
}

response app::listServers(const request& req) {
  if (!loggedIn(req)) return failure(req, http::status::unauthorized, "login required");
  tolm::json list = tolm::json::array();
  // Without a monitor the stored flag is shown. With one, a server it has no state for yet counts
  // as offline, whatever the database says.
  auto online = [this](const serverRow& s) {
    if (!mon_) return s.online;
    auto st = mon_->state(s.alias);
    return st ? st->online : false;
  };
  for (const serverRow& s : db_.servers()) {
    // A host given as a name is not resolved: all three address fields stay empty. A literal fills
    // "ip" and exactly one of "ipv4" and "ipv6".
    bool literal = isIPLiteral(s.host);
    std::string ip = literal ? s.host : std::string();
    list.push_back({{"name", s.name},
                    {"region", ""},
                    {"ssh_alias", s.alias},
                    {"online", online(s)},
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
  // The name and record are optional. A name that is not a string is treated as absent, while a
  // record that is present but not boolean is refused, which makes the get<bool> below valid.
  if (!alias || !validAlias(*alias) || (name && name->size() > 256) ||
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
  // Comes after the successful upsert, so the row is already stored when the monitor is woken.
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
  // Unknown extensions, including upper-case ones, fall back to plain bytes; with the nosniff
  // header set by file, browsers do not guess another type.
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
  // A HEAD answer has no body, so prepare_payload has just set the length to 0. This must come
  // after it to announce the size that a GET would return.
  if (req.method() == http::verb::head) res.content_length(bytes->size());
  return res;
}

}  // namespace

response app::page(const request& req) { return file(req, "dashboard.html", "no-store"); }

response app::asset(const request& req) {
  std::string_view target = req.target();
  // The target must begin with "/assets/": the prefix is cut by length without being compared, and
  // substr throws out_of_range on a shorter target.
  std::string_view name = target.substr(0, target.find('?')).substr(std::string_view("/assets/").size());
  // The dashboard is kept out so that it is served only through page with "no-store"; from here it
  // would go out as "no-cache", which lets browsers keep a copy.
  if (name.empty() || name.find("..") != std::string_view::npos || name == "dashboard.html")
    return failure(req, http::status::not_found, "not found");
  return file(req, name, "no-cache");
}

}  // namespace tolmvps
