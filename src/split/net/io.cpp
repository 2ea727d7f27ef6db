/*
 * Each socket step hands its asynchronous operation to within(), which races it against the
 * ioLimit, and turns the outcome into a result instead of letting a network failure throw. Reads
 * and writes on a non-blocking socket try a direct call first and start that race only for what
 * would block. Dialling splits the address, then connects to a literal IP directly or resolves the
 * name first. Since a limit holds a point in time, not a duration, one limit passed through
 * several steps bounds their total.
 */
#include "split/net/io.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/text.h"

namespace tolm::split {

namespace {

// The error code comes back as the first tuple element, so co_await does not throw it and each
// function can map it with netError().
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// With t ten seconds away and a stop deadline three seconds away, until becomes the three-second
// point; a later deadline leaves t in force. The signal is kept as well, since it can fire before
// either time.
ioLimit ioLimit::at(clock::time_point t, const stopSignal* stop) {
  ioLimit l{t, stop};
  if (stop != nullptr) {
    if (auto d = stop->deadline(); d && *d < l.until) l.until = *d;
  }
  return l;
}

bool ioLimit::passed() const {
  return clock::now() >= until || (stop != nullptr && stop->stopped());
}

error ioLimit::ended() const {
  if (stop != nullptr && stop->stopped()) {
    auto d = stop->deadline();
    // A fired signal counts as a stop only while its own deadline is absent or still ahead. Once
    // that deadline has passed, the step reports a timeout, even though stopped() is true.
    if (!d || clock::now() < *d) return stoppedError();
  }
  return timeoutError();
}

asio::awaitable<status> readExact(tcp::socket& s, asio::mutable_buffer buf, ioLimit limit) {
  auto r = co_await within(asio::async_read(s, buf, kTuple), limit);
  if (!r) co_return r.err();
  auto [ec, n] = *r;
  // Bytes followed by a close mean a message cut in half. It keeps the kEOF code but gets its own
  // text; a close before the first byte goes through netError() below.
  if (ec == asio::error::eof && n > 0) co_return error::coded(std::string(kEOF), "unexpected EOF");
  if (ec) co_return netError(ec);
  co_return status{};
}

asio::awaitable<result<std::size_t>> readSome(tcp::socket& s, asio::mutable_buffer buf,
                                              ioLimit limit) {
  // Checking the limit first keeps ready data from letting a step succeed after its time is up.
  if (s.non_blocking() && !limit.passed()) {
    boost::system::error_code ec;
    const std::size_t n = s.read_some(buf, ec);
    if (!ec) co_return n;
    if (ec != asio::error::would_block) co_return netError(ec);
  }
  auto r = co_await within(s.async_read_some(buf, kTuple), limit);
  if (!r) co_return r.err();
  auto [ec, n] = *r;
  if (ec) co_return netError(ec);
  co_return n;
}

asio::awaitable<status> writeAll(tcp::socket& s, asio::const_buffer buf, ioLimit limit) {
  if (s.non_blocking() && !limit.passed()) {
    boost::system::error_code ec;
    // A partial write moves the buffer forward, so the asynchronous write below sends only the
    // remainder. With 100 bytes and 60 accepted, it sends the last 40; would_block adds 0 and
    // leaves all 100.
    buf += s.write_some(buf, ec);
    if (ec && ec != asio::error::would_block) co_return netError(ec);
    if (buf.size() == 0) co_return status{};
  }
  auto r = co_await within(asio::async_write(s, buf, kTuple), limit);
  if (!r) co_return r.err();
  auto [ec, n] = *r;
  if (ec) co_return netError(ec);
  co_return status{};
}

asio::awaitable<result<tcp::socket>> dialTcp(std::string_view addr, ioLimit limit) {
  // Prefixes the address and keeps the inner error as the cause.
  auto dialErr = [&](const error& why) {
    return error::wrap("dial tcp " + std::string(addr) + ": " + why.message, why);
  };
  auto hp = splitHostPort(addr);
  if (!hp) co_return dialErr(hp.err());
  auto ex = co_await asio::this_coro::executor;
  // A socket made on a strand would copy the type-erased strand in every
  // operation; the strand of the coroutine still orders its completions.
  if (auto* strand = ex.target<asio::strand<asio::io_context::executor_type>>()) {
    ex = strand->get_inner_executor();
  } else if (auto* erased = ex.target<asio::strand<asio::any_io_executor>>()) {
    ex = erased->get_inner_executor();
  }
  tcp::socket s(ex);
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(hp->first, ec);
  // A literal address connects without a lookup; a parse failure is no error here, it only means
  // the host is treated as a name.
  if (!ec) {
    auto r = co_await within(s.async_connect(tcp::endpoint(ip, hp->second), kTuple), limit);
    if (!r) co_return dialErr(r.err());
    if (auto [cec] = *r; cec) co_return dialErr(netError(cec));
    co_return std::move(s);
  }
  tcp::resolver resolver(ex);
  auto found =
      co_await within(resolver.async_resolve(hp->first, std::to_string(hp->second), kTuple), limit);
  if (!found) co_return dialErr(found.err());
  auto& [rec, endpoints] = *found;
  if (rec) co_return dialErr(netError(rec));
  // Tries the resolved endpoints in turn until one connects, within what the lookup left of the
  // limit.
  auto r = co_await within(asio::async_connect(s, endpoints, kTuple), limit);
  if (!r) co_return dialErr(r.err());
  if (auto& [cec, ep] = *r; cec) co_return dialErr(netError(cec));
  co_return std::move(s);
}

result<std::pair<std::string, std::uint16_t>> splitHostPort(std::string_view addr) {
  auto bad = [&](std::string_view why) {
    return error("address " + std::string(addr) + ": " + std::string(why));
  };
  std::string_view host, port;
  if (!addr.empty() && addr.front() == '[') {
    auto close = addr.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in address");
    // For "[::1]:443" the bracket closes at index 4, so the host is the 3 characters "::1" and the
    // rest is ":443".
    host = addr.substr(1, close - 1);
    auto rest = addr.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return bad("missing port in address");
    port = rest.substr(1);
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port in address");
    host = addr.substr(0, colon);
    // The split is at the last colon, so an unbracketed "::1:80" leaves "::1" as host and is
    // refused here. An empty host, as in ":80", passes.
    if (host.find(':') != std::string_view::npos) return bad("too many colons in address");
    port = addr.substr(colon + 1);
  }
  long long p = 0;
  // The range 0 to 65535 is what makes the narrowing cast below lossless.
  if (!parseInt(port, 0, 65535, p)) return bad("invalid port");
  return std::pair<std::string, std::uint16_t>{std::string(host), static_cast<std::uint16_t>(p)};
}

}  // namespace tolm::split
