#include "panel/panelapi.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include "base/text.h"
#include "panel/contract.h"
#include "panel/timing.h"
#include "platform/platform.h"

namespace tolm::panel {

namespace {

constexpr std::size_t kServersLimit = 8 << 20;
constexpr std::size_t kSmallLimit = 1 << 20;
constexpr int kMaxRedirects = 10;

struct hostPort {
  std::string host;  // without brackets
  std::uint16_t port = 80;
};

// The literal IP and port of an http address; nullopt otherwise.
std::optional<hostPort> parseHTTP(std::string_view address) {
  auto u = boost::urls::parse_uri_reference(address);
  if (!u || u->scheme() != "http" || !u->has_authority()) return std::nullopt;
  hostPort out;
  std::string host = std::string(u->encoded_host());
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  out.host = host;
  if (u->has_port()) {
    long long p = 0;
    if (!parseInt(u->port(), 1, 65535, p)) return std::nullopt;
    out.port = static_cast<std::uint16_t>(p);
  }
  return out;
}

std::string statusError(int status) {
  return "面板返回 " + std::to_string(status);
}

// "name=value" of every Set-Cookie with a non-empty value, in order.
std::vector<std::string> cookiePairs(const std::vector<std::string>& setCookies) {
  std::vector<std::string> out;
  for (const std::string& sc : setCookies) {
    std::string_view first = std::string_view(sc).substr(0, sc.find(';'));
    auto eq = first.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = trimSpace(first.substr(0, eq));
    std::string_view value = trimSpace(first.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (name.empty() || value.empty()) continue;
    out.push_back(std::string(name) + "=" + std::string(value));
  }
  return out;
}

status readString(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return error(std::string("json: cannot read \"") + key + "\" as a string");
  out = it->get<std::string>();
  return {};
}

status readBool(const json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_boolean())
    return error(std::string("json: cannot read \"") + key + "\" as a boolean");
  out = it->get<bool>();
  return {};
}

}  // namespace

result<panelServer> panelServerFromJson(const json& j) {
  if (!j.is_object()) return error("json: a server is not an object");
  panelServer s;
  for (auto st : {readString(j, "name", s.Name), readString(j, "region", s.Region),
                  readString(j, "ssh_alias", s.SSHAlias), readBool(j, "online", s.Online),
                  readString(j, "ip", s.IP)}) {
    if (!st) return st.err();
  }
  if (auto h = j.find("host"); h != j.end() && !h->is_null()) {
    if (!h->is_object()) return error("json: \"host\" is not an object");
    for (auto st :
         {readString(*h, "ipv4", s.Host.ipv4), readString(*h, "ipv6", s.Host.ipv6),
          readString(*h, "country", s.Host.country), readString(*h, "city", s.Host.city)}) {
      if (!st) return st.err();
    }
  }
  return s;
}

error loginRequiredError() {
  return error::coded(std::string(kLoginRequired), "需要登录");
}

bool isLoginRequired(const error& e) {
  return e.has(kLoginRequired);
}

std::pair<std::string, bool> loopbackBase(std::string_view address) {
  auto u = boost::urls::parse_uri_reference(address);
  if (!u || u->scheme() != "http" || !u->has_authority()) return {"", false};
  std::string host = std::string(u->encoded_host());
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(bare, ec);
  if (ec || !ip.is_loopback()) return {"", false};
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) return {"", false};
  return {"http://" + std::string(u->encoded_host_and_port()), true};
}

std::filesystem::path panelSessionPath() {
  return platform::dataDir() / "panel-session";
}

panelAPI::panelAPI(provider url, provider key, std::filesystem::path sessionFile,
                   std::function<clock::time_point()> now)
    : url_(std::move(url)),
      key_(std::move(key)),
      sessionFile_(std::move(sessionFile)),
      now_(std::move(now)) {}

status panelAPI::prepare() {
  std::string addr = url_ ? url_() : std::string();
  if (addr.empty()) return error("面板还没有连上");
  auto [base, ok] = loopbackBase(addr);
  if (!ok) return error("面板不在本机");
  if (!loaded_) {
    loaded_ = true;
    if (auto blob = platform::readFile(sessionFile_)) {
      if (auto plain = platform::unprotectSecret(trimSpace(*blob))) {
        auto nl = plain->find('\n');
        if (nl != std::string::npos) {
          base_ = plain->substr(0, nl);
          cookie_ = plain->substr(nl + 1);
        }
      }
    }
  }
  if (base != base_) {
    base_ = base;
    cookie_.clear();
    failedAt_.reset();
  }
  return {};
}

result<httpResponse> panelAPI::send(const stopSignal& stop, const std::string& method,
                                    const std::string& path, const std::optional<std::string>& body,
                                    std::size_t maxBody) {
  auto hp = parseHTTP(base_);
  if (!hp) return error("面板不在本机");
  httpRequest req;
  req.method = method;
  req.host = hp->host;
  req.port = hp->port;
  req.target = path;
  if (body) {
    req.body = *body;
    req.headers.emplace_back("Content-Type", "application/json");
  }
  if (!cookie_.empty()) req.headers.emplace_back("Cookie", cookie_);
  return httpDo(stop, req, timings().apiRequest, maxBody);
}

void panelAPI::saveSession() {
  auto blob = platform::protectSecret(base_ + "\n" + cookie_);
  if (!blob) return;
  std::error_code ec;
  std::filesystem::create_directories(sessionFile_.parent_path(), ec);
  (void)platform::writeFileAtomic(sessionFile_, *blob, 0600);
}

status panelAPI::login(const stopSignal& stop) {
  std::string key = key_ ? key_() : std::string();
  if (key.empty() || (failedAt_ && now_() - *failedAt_ < timings().loginBackoff))
    return loginRequiredError();
  cookie_.clear();
  json body = {{std::string(contract::desktopAuthKeyField), key}};
  auto res =
      send(stop, "POST", std::string(contract::desktopAuthPath), jsonCompact(body), kSmallLimit);
  if (!res) return res.err();
  auto pairs = cookiePairs(res->setCookies);
  if (res->status == 200 && !pairs.empty()) {
    cookie_ = joinStrings(pairs, "; ");
    failedAt_.reset();
    saveSession();
    return {};
  }
  failedAt_ = now_();
  return loginRequiredError();
}

result<std::vector<panelServer>> panelAPI::get(const stopSignal& stop) {
  auto res = send(stop, "GET", std::string(contract::serversPath), std::nullopt, kServersLimit);
  if (!res) return res.err();
  if (res->status == 401 || res->status == 403) return loginRequiredError();
  if (res->status != 200) return error(statusError(res->status));
  auto doc = parseJson(res->body);
  if (!doc) return doc.err();
  if (!doc->is_object()) return error("json: the server list is not an object");
  bool admin = false;
  if (auto st = readBool(*doc, std::string(contract::adminKey).c_str(), admin); !st)
    return st.err();
  std::vector<panelServer> list;
  if (auto it = doc->find(std::string(contract::serversKey)); it != doc->end() && !it->is_null()) {
    if (!it->is_array()) return error("json: \"servers\" is not a list");
    for (const json& item : *it) {
      auto s = panelServerFromJson(item);
      if (!s) return s.err();
      list.push_back(std::move(*s));
    }
  }
  if (!admin) return loginRequiredError();
  return list;
}

result<std::vector<panelServer>> panelAPI::servers(const stopSignal& stop) {
  std::lock_guard lk(mu_);
  if (auto st = prepare(); !st) return st.err();
  if (!cookie_.empty()) {
    auto r = get(stop);
    if (r || !isLoginRequired(r.err())) return r;
  }
  if (auto st = login(stop); !st) return st.err();
  return get(stop);
}

std::string panelAPI::siteName(const stopSignal& stop) {
  std::lock_guard lk(mu_);
  if (base_.empty()) return {};
  auto res = send(stop, "GET", std::string(contract::publicInfoPath), std::nullopt, kSmallLimit);
  if (!res) return {};
  auto doc = parseJson(res->body);
  if (!doc || !doc->is_object()) return {};
  std::string name;
  if (!readString(*doc, std::string(contract::siteNameKey).c_str(), name)) return {};
  return name;
}

status panelAPI::importSSH(const stopSignal& stop, const std::string& alias,
                           const std::string& name, bool record) {
  if (auto r = servers(stop); !r) return r.err();
  std::string base, cookie;
  {
    std::lock_guard lk(mu_);
    base = base_;
    cookie = cookie_;
  }
  auto hp = parseHTTP(base);
  if (!hp) return error("面板不在本机");
  json body = {{std::string(contract::monitorAliasField), alias},
               {std::string(contract::monitorNameField), name},
               {std::string(contract::monitorRecordField), record}};
  stopSignal bounded = stop.childFor(timings().importRequest);
  httpRequest req;
  req.method = "POST";
  req.host = hp->host;
  req.port = hp->port;
  req.target = std::string(contract::sshMonitorPath);
  req.body = jsonCompact(body);
  req.headers = {{"Content-Type", "application/json"}, {"Cookie", cookie}};
  for (int hop = 0;; ++hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        bounded.remaining().value_or(std::chrono::milliseconds(0)));
    auto res = httpDo(bounded, req, left, kSmallLimit);
    if (!res) return res.err();
    int st = res->status;
    bool redirect = st == 301 || st == 302 || st == 303 || st == 307 || st == 308;
    if (!redirect || hop == kMaxRedirects)
      return st == 200 ? status() : status(error(statusError(st)));
    // Redirects are followed only on the panel's own address, so the session
    // cookie never leaves it.
    std::string next = res->location;
    if (next.starts_with("/") && !next.starts_with("//")) next = base + next;
    auto to = parseHTTP(next);
    if (!to || to->host != hp->host || to->port != hp->port) return error(statusError(st));
    auto u = boost::urls::parse_uri_reference(next);
    req.target = std::string(u->encoded_resource());
    if (req.target.empty()) req.target = "/";
    if (st == 301 || st == 302 || st == 303) {
      req.method = "GET";
      req.body.clear();
      req.headers = {{"Cookie", cookie}};
    }
  }
}

}  // namespace tolm::panel
