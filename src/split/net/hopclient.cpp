/*
 * Carries out HTTP requests through a proxy chain, with a fresh connection for each. send splits
 * the URL, has dial open the hop and request a CONNECT to the target, then runs exchange straight
 * on the socket for http or through overTLS for https. The target's host is handed to the SOCKS
 * request as text, with no lookup here. One signal made in send bounds all these steps, and the
 * first failure ends the request.
 */
#include "split/net/hopclient.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/text.h"
#include "split/net/socks5.h"

namespace tolm::split {

namespace http = boost::beast::http;
namespace ssl = asio::ssl;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct target {
  bool tls = false;
  std::string host;  // without brackets
  std::uint16_t port = 0;
  std::string hostHeader;
  std::string path;  // path and query, at least "/"
};

result<target> parseTarget(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return error("parse \"" + std::string(url) + "\": " + u.error().message());
  target t;
  const std::string scheme = lowerAscii(u->scheme());
  if (scheme == "https") {
    t.tls = true;
  } else if (scheme != "http") {
    return error("unsupported protocol scheme \"" + std::string(u->scheme()) + "\"");
  }
  if (u->host_type() == boost::urls::host_type::ipv6) {
    t.host = u->host_ipv6_address().to_string();
  } else {
    t.host = u->host();
  }
  if (t.host.empty()) return error("no Host in request URL");
  t.port = t.tls ? 443 : 80;
  if (u->has_port()) {
    long long p = 0;
    if (!parseInt(u->port(), 1, 65535, p)) {
      return error("invalid port \"" + std::string(u->port()) + "\" after host");
    }
    t.port = static_cast<std::uint16_t>(p);
  }
  t.hostHeader = u->encoded_host_and_port();
  t.path = u->encoded_path();
  if (t.path.empty()) t.path = "/";
  if (u->has_query()) t.path += "?" + std::string(u->encoded_query());
  return t;
}

bool isIP(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

template <class Stream>
asio::awaitable<result<httpResponse>> exchange(Stream& s, const httpRequest& req, const target& t,
                                               ioLimit limit) {
  http::request<http::string_body> msg;
  msg.method_string(req.method);
  msg.target(t.path);
  msg.version(11);
  msg.set(http::field::host, t.hostHeader);
  msg.set(http::field::user_agent, "Tolmbay");
  // set replaces a field of the same name, so the caller can override Host and User-Agent above,
  // but not Connection, which is set afterwards.
  for (const auto& [k, v] : req.headers) msg.set(k, v);
  msg.set(http::field::connection, "close");
  msg.body() = req.body;
  // prepare_payload writes Content-Length. POST and PUT get it even when empty, as 0, while a GET
  // without a body goes out with none.
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") msg.prepare_payload();

  auto w = co_await within(http::async_write(s, msg, kTuple), limit);
  if (!w) co_return w.err();
  if (auto [ec, n] = *w; ec) co_return netError(ec);

  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // Reading fails once the body passes maxBody, which bounds the memory one answer can take.
  parser.body_limit(req.maxBody);
  auto r = co_await within(http::async_read(s, buf, parser, kTuple), limit);
  if (!r) co_return r.err();
  if (auto [ec, n] = *r; ec) {
    if (ec == http::error::body_limit) co_return error("http: response body too large");
    co_return netError(ec);
  }
  auto res = parser.release();
  httpResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers.emplace_back(f.name_string(), f.value());
  out.body = std::move(res.body());
  co_return out;
}

// The handshake's message alone does not say why a certificate was refused, so the verify result
// adds the reason, such as expiry. It is X509_V_OK when the failure lies elsewhere, and then
// nothing is added.
error tlsError(const boost::system::error_code& ec, SSL* ssl) {
  std::string text = "tls: " + ec.message();
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) text += ": " + std::string(X509_verify_cert_error_string(verify));
  return error(std::move(text));
}

asio::awaitable<result<httpResponse>> overTLS(tcp::socket conn, std::shared_ptr<ssl::context> tls,
                                              const httpRequest& req, const target& t,
                                              const stopSignal& ctx, ioLimit limit) {
  ssl::stream<tcp::socket> s(std::move(conn), *tls);
  SSL* h = s.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(h);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An address is matched against the certificate's IP entries and sent without SNI, which carries
  // host names only.
  if (isIP(t.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, t.host.c_str());
  } else {
    SSL_set_tlsext_host_name(h, t.host.c_str());
    X509_VERIFY_PARAM_set1_host(param, t.host.c_str(), t.host.size());
  }
  s.set_verify_mode(ssl::verify_peer);

  auto hsLimit = ioLimit::after(limits().tlsHandshake, &ctx);
  auto hs = co_await within(s.async_handshake(ssl::stream_base::client, kTuple), hsLimit);
  if (!hs) {
    if (hs.err().has(kTimeout)) co_return error::wrap("tls: handshake timeout", hs.err());
    co_return hs.err();
  }
  if (auto [ec] = *hs; ec) co_return tlsError(ec, h);
  co_return co_await exchange(s, req, t, limit);
}

}  // namespace

// Compares names without regard to ASCII case and returns the first match; a missing header and an
// empty one both give an empty string.
std::string httpResponse::header(std::string_view name) const {
  const std::string want = lowerAscii(name);
  for (const auto& [k, v] : headers) {
    if (lowerAscii(k) == want) return v;
  }
  return {};
}

hopClient::hopClient(std::shared_ptr<const socksHop> hop)
    : hop_(std::move(hop)), tls_(std::make_shared<ssl::context>(ssl::context::tls_client)) {
  SSL_CTX* c = tls_->native_handle();
  SSL_CTX_set_default_verify_paths(c);
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
}

asio::awaitable<result<tcp::socket>> hopClient::dial(std::string hostPort, stopSignal ctx) const {
  auto hp = splitHostPort(hostPort);
  if (!hp) co_return hp.err();
  auto opened = co_await hop_->open(ctx);
  if (!opened) co_return opened.err();
  tcp::socket conn = std::move(*opened);
  // Has no time limit of its own: once the hop is open, only ctx can cut this wait short.
  auto r = co_await socks5Request(conn, hp->first, hp->second,
                                  ioLimit::at(ioLimit::clock::time_point::max(), &ctx));
  if (!r) {
    boost::system::error_code ignored;
    conn.close(ignored);
    co_return r.err();
  }
  co_return std::move(conn);
}

asio::awaitable<result<httpResponse>> hopClient::send(httpRequest req,
                                                      std::optional<stopSignal> ctx) const {
  auto fail = [&](const error& why) {
    return error::wrap(req.method + " \"" + req.url + "\": " + why.message, why);
  };
  auto t = parseTarget(req.url);
  if (!t) co_return fail(t.err());

  // The request's time limit sits in this signal, so the limit below needs no time of its own.
  // Both it and overTLS are given the signal's address, so it must live until the exchange ends.
  const stopSignal reqCtx = (ctx ? *ctx : stopSignal()).childFor(limits().request);
  const auto limit = ioLimit::at(ioLimit::clock::time_point::max(), &reqCtx);
  // Puts back the brackets that parseTarget removed, so the port stays distinct from the address:
  // ::1 and 443 become [::1]:443.
  const std::string hostPort =
      (t->host.find(':') != std::string::npos ? "[" + t->host + "]" : t->host) + ":" +
      std::to_string(t->port);
  auto conn = co_await dial(hostPort, reqCtx);
  if (!conn) co_return fail(conn.err());

  result<httpResponse> res = error();
  if (t->tls) {
    res = co_await overTLS(std::move(*conn), tls_, req, *t, reqCtx, limit);
  } else {
    res = co_await exchange(*conn, req, *t, limit);
  }
  if (!res) co_return fail(res.err());
  co_return res;
}

asio::awaitable<result<httpResponse>> hopClient::get(std::string url,
                                                     std::optional<stopSignal> ctx) const {
  httpRequest req;
  req.url = std::move(url);
  co_return co_await send(std::move(req), std::move(ctx));
}

}  // namespace tolm::split
