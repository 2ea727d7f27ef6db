// The administration requests behind the panel's views. app::handle has
// already checked the session and, for changes, the origin.
#include <ctime>
#include <iostream>
#include <limits>
#include <set>

#include "alerts.h"
#include "app.h"
#include "base/json.h"
#include "base/text.h"
#include "history.h"
#include "monitor.h"
#include "session.h"
#include "ssh/config.h"

namespace tolmvps {

namespace {

using tolm::json;

long long unixNow() { return static_cast<long long>(std::time(nullptr)); }

// A value for the pages: unknown (negative) figures become null.
json num(double v) { return v < 0 ? json(nullptr) : json(v); }

// Without a total the share is unknown: -1, which num turns into null. 512 of 2048 gives 25.
double pct(double used, double total) { return total > 0 ? 100.0 * used / total : -1; }

// Only the figures that can be unknown go through num; the amounts and the load are passed on as
// stored.
json sampleJson(const sample& s) {
  return {{"t", s.t},
          {"cpu", num(s.cpu)},
          {"mem_used", s.memUsed},
          {"mem_total", s.memTotal},
          {"swap_used", s.swapUsed},
          {"swap_total", s.swapTotal},
          {"disk_used", s.diskUsed},
          {"disk_total", s.diskTotal},
          {"rx", num(s.rx)},
          {"tx", num(s.tx)},
          {"load1", s.load1},
          {"ping", num(s.ping)}};
}

// Columns for the charts, at most `points` of them (evenly thinned).
json series(const std::vector<sample>& all, std::size_t points) {
  // The division rounds up so the limit holds: 3600 samples for 2000 points give step 2 and 1800
  // points, where rounding down would give step 1 and all 3600. The first sample is always kept,
  // the last may be skipped. `points` must not be 0.
  std::size_t step = all.size() > points ? (all.size() + points - 1) / points : 1;
  json t = json::array(), cpu = json::array(), mem = json::array(), swap = json::array(),
       disk = json::array(), rx = json::array(), tx = json::array(), load = json::array(),
       ping = json::array();
  // Each pass appends to every column, with null for an unknown value, so index i means the same
  // moment in all of them.
  for (std::size_t i = 0; i < all.size(); i += step) {
    const sample& s = all[i];
    t.push_back(s.t);
    cpu.push_back(num(s.cpu));
    mem.push_back(num(pct(s.memUsed, s.memTotal)));
    swap.push_back(num(pct(s.swapUsed, s.swapTotal)));
    disk.push_back(num(pct(s.diskUsed, s.diskTotal)));
    rx.push_back(num(s.rx));
    tx.push_back(num(s.tx));
    load.push_back(s.load1);
    ping.push_back(num(s.ping));
  }
  return {{"t", t},     {"cpu", cpu}, {"mem", mem},   {"swap", swap}, {"disk", disk},
          {"rx", rx},   {"tx", tx},   {"load", load}, {"ping", ping}};
}

// An empty or unknown range falls back to one hour instead of failing the request.
long long rangeSeconds(const std::string& r) {
  if (r == "24h") return 86400;
  if (r == "7d") return 7 * 86400;
  if (r == "30d") return 30 * 86400;
  return 3600;
}

// `row` is null for the machine the panel itself runs on, which has no entry in the server table
// here; its record flag, host and port then get neutral values.
json stateJson(const serverState& st, const serverRow* row) {
  json mounts = json::array();
  for (const mountUse& m : st.info.mounts)
    mounts.push_back({{"mount", m.mount}, {"total", m.total}, {"used", m.used}});
  return {{"alias", st.alias},
          {"name", st.name},
          {"self", st.self},
          {"record", row ? row->record : false},
          {"host", row ? row->host : ""},
          {"port", row ? row->port : 0},
          {"checked", st.checked},
          {"online", st.online},
          {"reason", st.why.reason},
          {"detail", st.why.detail},
          {"record_error", st.recordError},
          {"since", st.since},
          {"seen", st.seen},
          {"last", st.last ? sampleJson(*st.last) : json(nullptr)},
          {"info",
           {{"kernel", st.info.kernel},
            {"os", st.info.os},
            {"uptime", st.info.uptime},
            {"load", {st.info.load1, st.info.load5, st.info.load15}},
            {"mounts", mounts}}}};
}

// `ended` is 0 while the alert is still open.
json eventJson(const alertEvent& e) {
  return {{"id", e.id},           {"rule", e.rule},       {"alias", e.alias},
          {"message", e.message}, {"started", e.started}, {"ended", e.ended}};
}

}  // namespace

// Joins three sources: the server table decides which servers are listed, the monitor supplies
// their live state, and the history supplies the sparkline and a fallback sample. It works with
// the monitor off too, when `states` is simply empty.
response app::overview(const request& req) {
  std::vector<serverRow> rows = db_.servers();
  json list = json::array();
  long long now = unixNow();
  auto add = [&](const serverState& st, const serverRow* row) {
    json j = stateJson(st, row);
    // The sparkline covers the last hour in at most 120 points: 3600 samples would be taken in
    // steps of 30.
    j["spark"] = series(hist_.range(st.alias, now - 3600, now), 120);
    list.push_back(std::move(j));
  };
  std::vector<serverState> states = mon_ ? mon_->states() : std::vector<serverState>{};
  // The panel's own machine comes first and without a table row.
  for (const serverState& st : states)
    if (st.self) add(st, nullptr);
  for (const serverRow& row : rows) {
    // A placeholder from the table, so a server the monitor has no state for is still listed. A
    // matching state replaces it whole, name included.
    serverState st;
    st.alias = row.alias;
    st.name = row.name;
    for (const serverState& s : states)
      if (s.alias == row.alias) st = s;
    // With no live sample, the newest stored one is shown, so the figures do not vanish when the
    // monitor is off or has not measured yet.
    if (!st.last) st.last = hist_.last(row.alias);
    add(st, &row);
  }
  return reply(req, http::status::ok,
               tolm::jsonCompact(json{{"servers", list},
                                      {"monitoring", mon_ != nullptr},
                                      {"interval", db_.number("interval", 10, 2, 3600)},
                                      {"now", now}}));
}

// The chart gets at most 2000 points however long the range: 259200 samples would be thinned by
// step 130 to 1994.
response app::serverHistory(const request& req) {
  std::string alias = queryParam(req, "alias");
  long long now = unixNow();
  long long span = rangeSeconds(queryParam(req, "range"));
  return reply(req, http::status::ok,
               tolm::jsonCompact(series(hist_.range(alias, now - span, now), 2000)));
}

response app::pingHistory(const request& req) {
  long long now = unixNow();
  long long span = rangeSeconds(queryParam(req, "range"));
  json list = json::array();
  for (const serverRow& row : db_.servers()) {
    // Each server carries its own time column, since the samples of two servers need not fall on
    // the same moments or thin by the same step. Of the columns built, only time and ping are
    // sent.
    json s = series(hist_.range(row.alias, now - span, now), 600);
    list.push_back({{"alias", row.alias}, {"name", row.name}, {"t", s["t"]}, {"ms", s["ping"]}});
  }
  return reply(req, http::status::ok, tolm::jsonCompact(json{{"servers", list}}));
}

// Lists the hosts of the SSH configuration for the import view and marks those already in the
// server table. The table is read once into a set, so each host needs only a lookup.
response app::sshHosts(const request& req) {
  std::set<std::string> watched;
  for (const serverRow& row : db_.servers()) watched.insert(row.alias);
  json hosts = json::array();
  for (const tolm::ssh::sshHost& h : tolm::ssh::loadSSHHosts(tolm::ssh::sshConfigPath())) {
    // importHosts refuses such names as well, so the page never offers one that could not be
    // added.
    if (!validAlias(h.Alias)) continue;
    // Without a Hostname the alias itself is the address, as in ssh.
    hosts.push_back({{"alias", h.Alias},
                     {"host", h.Hostname.empty() ? h.Alias : h.Hostname},
                     {"port", h.Port},
                     {"user", h.User},
                     {"monitored", watched.count(h.Alias) != 0}});
  }
  return reply(req, http::status::ok, tolm::jsonCompact(json{{"hosts", hosts}}));
}

// Adds chosen hosts to the server table. A malformed request is refused as a whole, but a single
// unusable alias is only reported under "skipped" and the rest go on, so a 200 answer does not
// mean all were added.
response app::importHosts(const request& req) {
  auto body = bodyObject(req);
  if (!body) return failure(req, http::status::bad_request, "aliases expected");
  auto list = body->find("aliases");
  auto record = body->find("record");
  // The end() tests must come first, because an end iterator may not be read. "record" may be left
  // out, which means false, but a value of another type is refused.
  if (list == body->end() || !list->is_array() || list->size() > 256 ||
      (record != body->end() && !record->is_boolean()))
    return failure(req, http::status::bad_request, "aliases expected");
  bool rec = record != body->end() && record->get<bool>();
  // The names are checked against the configuration as it is now, not against the list the page
  // loaded earlier.
  std::set<std::string> known, watched;
  for (const tolm::ssh::sshHost& h : tolm::ssh::loadSSHHosts(tolm::ssh::sshConfigPath()))
    known.insert(h.Alias);
  for (const serverRow& row : db_.servers()) watched.insert(row.alias);
  json added = json::array(), skipped = json::array();
  for (const json& a : *list) {
    // An entry that is not a string appears in neither result list.
    if (!a.is_string()) continue;
    std::string alias = a.get<std::string>();
    // Only hosts of the configuration, and none already watched (whose name
    // and record choice stay as they are).
    if (!validAlias(alias) || !known.count(alias) || watched.count(alias) ||
        !db_.upsertServer(alias, alias, rec)) {
      skipped.push_back(alias);
      continue;
    }
    // Keeps the set current within the request: ["a", "a"] adds the first and skips the second.
    watched.insert(alias);
    added.push_back(alias);
    std::cout << "tolmvps: monitoring " << alias << std::endl;
  }
  // The monitor is told once, after all the inserts, and only when the table has changed.
  if (mon_ && !added.empty()) mon_->poke();
  return reply(req, http::status::ok,
               tolm::jsonCompact(json{{"added", added}, {"skipped", skipped}}));
}

// The table row goes first: if that fails, the request ends with the history and alerts untouched.
// After it, clearing the history is best effort and its result does not change the answer.
response app::removeServer(const request& req) {
  auto body = bodyObject(req);
  if (!body || !body->contains("alias") || !(*body)["alias"].is_string())
    return failure(req, http::status::bad_request, "alias expected");
  // The type check above has to come before this conversion, which throws for anything but a
  // string.
  std::string alias = (*body)["alias"];
  if (auto st = db_.removeServer(alias); !st)
    return failure(req, http::status::internal_server_error, "database");
  (void)hist_.forget(alias);
  // Closes the server's open alert events at the current time and drops its running timers, since
  // no later check would end them for a server that is gone.
  if (alerts_) alerts_->forget(alias, unixNow());
  std::cout << "tolmvps: removed " << alias << std::endl;
  if (mon_) mon_->poke();
  return reply(req, http::status::ok, R"({"ok":true})");
}

// Both fields are required here, unlike in importHosts, where a missing "record" counts as false.
response app::setRecord(const request& req) {
  auto body = bodyObject(req);
  if (!body || !body->contains("alias") || !(*body)["alias"].is_string() ||
      !body->contains("record") || !(*body)["record"].is_boolean())
    return failure(req, http::status::bad_request, "alias and record expected");
  if (auto st = db_.setRecord((*body)["alias"].get<std::string>(), (*body)["record"].get<bool>());
      !st)
    return failure(req, http::status::internal_server_error, "database");
  if (mon_) mon_->poke();
  return reply(req, http::status::ok, R"({"ok":true})");
}

// Also the answer to a successful saveSettings. For the password it tells only whether one is set;
// the hash is not sent.
response app::settings(const request& req) {
  return reply(req, http::status::ok,
               tolm::jsonCompact(json{{"interval", db_.number("interval", 10, 2, 3600)},
                                      {"retention_days", db_.number("retention_days", 30, 1, 365)},
                                      {"theme", db_.theme()},
                                      {"site_name", db_.siteName()},
                                      {"password_set", db_.adminHash().has_value()}}));
}

// Checks every given field before it writes the first one, so an out-of-range value leaves all
// settings as they were. Fields left out keep their stored value, and other keys, such as
// "site_name", are ignored.
response app::saveSettings(const request& req) {
  auto body = bodyObject(req);
  if (!body) return failure(req, http::status::bad_request, "bad json");
  struct field {
    const char* key;
    long long lo, hi;
  };
  // These bounds are repeated where the numbers are read, in settings and overview; change them
  // together.
  for (const field& f : {field{"interval", 2, 3600}, field{"retention_days", 1, 365}}) {
    auto it = body->find(f.key);
    if (it == body->end()) continue;
    // The type test guards the conversions after it. 10 passes for "interval", while 10.5 and "10"
    // are refused.
    if (!it->is_number_integer() || it->get<long long>() < f.lo || it->get<long long>() > f.hi)
      return failure(req, http::status::bad_request, std::string(f.key) + " out of range");
  }
  auto theme = body->find("theme");
  if (theme != body->end() && !(theme->is_string() && (*theme == "dark" || *theme == "light")))
    return failure(req, http::status::bad_request, "theme out of range");
  if (theme != body->end() && !db_.setTheme(theme->get<std::string>()))
    return failure(req, http::status::internal_server_error, "database");
  for (const char* key : {"interval", "retention_days"}) {
    auto it = body->find(key);
    if (it != body->end() && !db_.setNumber(key, it->get<long long>()))
      return failure(req, http::status::internal_server_error, "database");
  }
  // The answer is read back from the database, so the page shows what was stored and not what it
  // sent.
  return settings(req);
}

response app::setPassword(const request& req) {
  auto body = bodyObject(req);
  if (!body || !body->contains("password") || !(*body)["password"].is_string())
    return failure(req, http::status::bad_request, "password expected");
  std::string pass = (*body)["password"];
  if (pass.size() < 8 || pass.size() > 256)
    return failure(req, http::status::bad_request, "密码至少 8 个字符");
  // Only the result of hashPassword is stored, not the password.
  if (!db_.setAdminHash(hashPassword(pass)))
    return failure(req, http::status::internal_server_error, "database");
  return reply(req, http::status::ok, R"({"ok":true})");
}

// With alerts off, both lists are empty and the answer is still 200, so the view needs no special
// case. The events are the newest 200, newest first.
response app::alertList(const request& req) {
  json rules = json::array(), events = json::array();
  if (alerts_) {
    for (const alertRule& r : alerts_->rules())
      rules.push_back({{"id", r.id}, {"kind", r.kind}, {"threshold", r.threshold}, {"minutes", r.minutes}});
    for (const alertEvent& e : alerts_->events(200)) events.push_back(eventJson(e));
  }
  return reply(req, http::status::ok, tolm::jsonCompact(json{{"rules", rules}, {"events", events}}));
}

// Lets a page poll for alerts it has not seen: it passes the highest id it knows as "after".
// Events come oldest first, so the last id received is the next "after"; 250 waiting events take
// three requests, of 100, 100 and 50.
response app::newAlerts(const request& req) {
  long long after = 0;
  std::string text = queryParam(req, "after");
  // A missing "after" means 0 and starts from the oldest kept event; text that is not a number is
  // refused rather than read as 0.
  if (!text.empty() && !tolm::parseInt(text, 0, std::numeric_limits<long long>::max(), after))
    return failure(req, http::status::bad_request, "after expected");
  json events = json::array();
  if (alerts_)
    for (const alertEvent& e : alerts_->since(after, 100)) events.push_back(eventJson(e));
  return reply(req, http::status::ok, tolm::jsonCompact(json{{"events", events}}));
}

response app::addAlert(const request& req) {
  auto body = bodyObject(req);
  if (!alerts_) return failure(req, http::status::conflict, "monitoring off");
  if (!body) return failure(req, http::status::bad_request, "bad json");
  alertRule r;
  r.kind = body->value("kind", "");
  auto th = body->find("threshold");
  auto mi = body->find("minutes");
  // A missing threshold or minutes, or one of the wrong type, leaves the rule's default in place;
  // addRule then judges the complete rule. Threshold may be a fraction, minutes must be an
  // integer.
  if (th != body->end() && th->is_number()) r.threshold = th->get<double>();
  if (mi != body->end() && mi->is_number_integer()) r.minutes = mi->get<long long>();
  auto id = alerts_->addRule(r);
  if (!id) return failure(req, http::status::bad_request, id.err().message);
  return reply(req, http::status::ok, tolm::jsonCompact(json{{"id", *id}}));
}

// An id that matches no rule also answers ok, since deleting no rows is a success for the
// database.
response app::removeAlert(const request& req) {
  auto body = bodyObject(req);
  if (!alerts_) return failure(req, http::status::conflict, "monitoring off");
  if (!body || !body->contains("id") || !(*body)["id"].is_number_integer())
    return failure(req, http::status::bad_request, "id expected");
  if (!alerts_->removeRule((*body)["id"].get<long long>()))
    return failure(req, http::status::internal_server_error, "database");
  return reply(req, http::status::ok, R"({"ok":true})");
}

}  // namespace tolmvps
