// HTTP to the stand-in panel through the system curl, as a browser or the
// desktop sends it: JSON bodies, the session cookie, an Origin when asked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/curl.h"

namespace tolm::testing {

struct panelReply {
  int status = 0;
  std::string headers;  // lower-cased
  std::string body;
  // A body that is not JSON gives a null value instead of an exception.
  nlohmann::json json() const {
    auto j = nlohmann::json::parse(body, nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j;
  }
};

class panelClient {
 public:
  explicit panelClient(std::uint16_t port = 0) : port_(port) {}
  void setPort(std::uint16_t port) { port_ = port; }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  panelReply call(const std::string& method, std::string_view path,
                  const std::optional<std::string>& body = std::nullopt,
                  const std::vector<std::string>& headers = {}) const {
    // The empty "Expect:" stops curl from asking for a "100 Continue" block, which the split at
    // the first blank line would take for the answer.
    std::vector<std::string> args = {"-i", "-X", method, "-H", "Expect:"};
    if (body)
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", *body});
    if (!cookie_.empty()) args.insert(args.end(), {"-H", "Cookie: " + cookie_});
    for (const std::string& h : headers) args.insert(args.end(), {"-H", h});
    args.push_back(url(path));
    RunResult r = curl(args);
    panelReply out;
    auto split = r.out.find("\r\n\r\n");
    // Callers see a failed transfer as status 0.
    if (!r.ok() || split == std::string::npos) {
      ADD_FAILURE() << "curl " << method << " " << path << ": " << r.status << " " << r.err;
      return out;
    }
    out.headers = r.out.substr(0, split);
    std::transform(out.headers.begin(), out.headers.end(), out.headers.begin(), ::tolower);
    out.body = r.out.substr(split + 4);
    // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 give 200.
    out.status = std::stoi(r.out.substr(r.out.find(' ') + 1, 3));
    return out;
  }
  panelReply get(std::string_view path) const { return call("GET", path); }
  panelReply post(std::string_view path, const nlohmann::json& body,
                  const std::vector<std::string>& headers = {}) const {
    return call("POST", path, body.dump(), headers);
  }

  // Logs in with the desktop key and keeps the session cookie.
  bool login(const std::string& key) {
    panelReply r = call("POST", "/api/auth/desktop", nlohmann::json{{"key", key}}.dump());
    auto at = r.headers.find("set-cookie: ");
    if (r.status != 200 || at == std::string::npos) return false;
    // 12 is the length of "set-cookie: "; when this header is the last, find gives npos and substr
    // runs to the end.
    std::string line = r.headers.substr(at + 12, r.headers.find("\r\n", at) - at - 12);
    cookie_ = line.substr(0, line.find(';'));
    return true;
  }
  void forget() { cookie_.clear(); }

 private:
  std::uint16_t port_;
  std::string cookie_;
};

}  // namespace tolm::testing
