/*
 * Builds a proxy chain on one TCP connection: it dials the forward, greets it and, given a
 * landing, tunnels to that and greets it too.
 */
#include "split/net/hop.h"

#include "split/net/socks5.h"

namespace tolm::split {

asio::awaitable<result<tcp::socket>> socksHop::open(std::optional<stopSignal> ctx) const {
  const stopSignal* stop = ctx ? &*ctx : nullptr;
  auto dialed = co_await dialTcp(Addr, ioLimit::after(limits().hopConnect, stop));
  if (!dialed) co_return dialed.err();
  tcp::socket conn = std::move(*dialed);

  // Fixed once after the dial, so both greetings and the CONNECT share one time budget rather than
  // getting a fresh one each.
  const auto setup = ioLimit::after(limits().hopSetup, stop);
  auto fail = [&](error e) -> result<tcp::socket> {
    boost::system::error_code ignored;
    conn.close(ignored);
    return e;
  };
  if (auto g = co_await socks5Greet(conn, "", "", setup); !g) co_return fail(g.err());
  if (Landing) {
    const landingHop& l = *Landing;
    if (l.Port < 1 || l.Port > 65535) co_return fail(error("端口应在 1–65535 之间"));
    auto r = co_await socks5Request(conn, l.Host, static_cast<std::uint16_t>(l.Port), setup);
    // This reply comes from the forward, the next error from the landing itself.
    if (!r) co_return fail(error::wrap("从 VPS 连不上住宅 IP：" + r.err().message, r.err()));
    auto g = co_await socks5Greet(conn, l.User, l.Pass, setup);
    if (!g) co_return fail(error::wrap("住宅 IP：" + g.err().message, g.err()));
  }
  co_return std::move(conn);
}

}  // namespace tolm::split
