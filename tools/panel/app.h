// The stand-in panel's requests: routing and answers, without the network.
//
// Thread safety: handle() may run on several threads at once.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <filesystem>

#include "auth.h"
#include "store.h"

namespace tolmvps {

namespace http = boost::beast::http;
using request = http::request<http::string_body>;
using response = http::response<http::string_body>;

class monitor;

class app {
 public:
  // `mon` may be null (monitoring off).
  app(store& db, std::filesystem::path keyFile, monitor* mon)
      : db_(db), keyFile_(std::move(keyFile)), mon_(mon) {}

  response handle(const request& req);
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
  response passwordLogin(const request& req);
  response listServers(const request& req);
  response addMonitor(const request& req);
  response page(const request& req);
  response asset(const request& req);
  response withSession(const request& req);

  store& db_;
  std::filesystem::path keyFile_;
  monitor* mon_;
  sessions sessions_;
};

}  // namespace tolmvps
