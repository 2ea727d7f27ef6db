#include "split/net/statusreq.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace tolm::split {

namespace http = boost::beast::http;

namespace {

bool isAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The host part of a Host header value, without the port.
std::string_view hostOnly(std::string_view h) {
  if (startsWith(h, "[")) {
    auto close = h.find(']');
    return close == std::string_view::npos ? h : h.substr(0, close + 1);
  }
  return h.substr(0, h.find(':'));
}

// A page of another site that has its name resolved to 127.0.0.1 (DNS
// rebinding) sends no Origin on a same-origin GET, but its own Host.
bool loopbackHost(std::string_view host) {
  if (host.empty()) return true;
  auto h = hostOnly(host);
  return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

}  // namespace

bool isProfileFolderName(std::string_view s) {
  // "Default", "Profile <n>" and "Guest Profile" are all of the general form.
  if (s.empty() || s.size() > 64 || !isAlnum(s.front())) return false;
  for (char c : s.substr(1)) {
    if (!isAlnum(c) && c != ' ' && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

statusVerdict judgeStatusRequest(std::string_view received, std::size_t limit) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limit));
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(received.data(), received.size()), ec);
  if (!parser.is_header_done()) {
    if (ec == http::error::need_more && received.size() < limit) return {statusVerdict::needMore};
    return {statusVerdict::notFound};
  }
  const auto& req = parser.get();
  if (req.method_string() != "GET") return {statusVerdict::notFound};

  std::string_view target = req.target();
  auto url = startsWith(target, "/") ? boost::urls::parse_origin_form(target)
                                     : boost::urls::parse_absolute_uri(target);
  if (!url || url->path() != "/tolm/status") return {statusVerdict::notFound};

  std::string_view origin = req[http::field::origin];
  if (!origin.empty() && !startsWith(origin, "chrome-extension://")) {
    return {statusVerdict::forbidden};
  }
  if (!loopbackHost(req[http::field::host])) return {statusVerdict::forbidden};

  statusVerdict v{statusVerdict::answer};
  auto params = url->params();
  auto p = params.find("p");
  if (p == params.end() || !(*p).has_value) return v;
  std::string profile = (*p).value;
  std::string_view mode = req["Sec-Fetch-Mode"];
  if (!profile.empty() && (mode.empty() || mode == "cors") && isProfileFolderName(profile)) {
    v.hello = std::move(profile);
  }
  return v;
}

std::string statusAnswer(std::string_view body) {
  std::string r =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
      "Content-Length: ";
  r += std::to_string(body.size());
  r += "\r\nConnection: close\r\n\r\n";
  r += body;
  return r;
}

}  // namespace tolm::split
