#include "split/net/sparehop.h"

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>

#include "split/net/socks5.h"

namespace tolm::split {

namespace {

// A spare nobody took for this long is closed, so that an exit that is not
// browsing holds nothing on its forward.
constexpr auto kIdle = std::chrono::seconds(1);

// The forward's address, when it is a loopback address: a name would need a
// lookup, and a forward elsewhere is seldom connected by the time connect
// returns, which the greeting needs.
std::optional<tcp::endpoint> endpointOf(const socksHop& hop) {
  auto hp = splitHostPort(hop.Addr);
  if (!hp) return std::nullopt;
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(hp->first, ec);
  if (ec || !ip.is_loopback()) return std::nullopt;
  return tcp::endpoint(ip, hp->second);
}

// A connected, greeted socket to `to`; empty when either step would wait or
// failed.
platform::plainSocket greeted(const tcp::endpoint& to) {
  auto s = platform::newStreamSocket(to.protocol() == tcp::v6());
  if (!s || !platform::connectNow(s.get(), to.data(), to.size())) return {};
  static const auto hello = greetingBytes(kMethodNone);
  const auto sent = platform::sendNow(s.get(), hello.data(), hello.size());
  if (sent.bytes != hello.size()) return {};
  return s;
}

}  // namespace

struct hopSpare::state : std::enable_shared_from_this<hopSpare::state> {
  explicit state(asio::any_io_executor e) : ex(std::move(e)), idle(ex) {}
  const asio::any_io_executor ex;

  std::mutex mu;  // guards everything below
  std::shared_ptr<const socksHop> followed;
  std::optional<tcp::endpoint> to;  // its forward, when it may have a spare
  platform::plainSocket spare;      // greeted through `followed`
  bool making = false;              // one is on its way to make()
  std::uint64_t made = 0;           // spares so far: a timer ends only its own
  asio::steady_timer idle;

  void drop() {
    spare = {};
    idle.cancel();
  }

  void make(const std::shared_ptr<const socksHop>& hop) {
    tcp::endpoint at;
    {
      std::lock_guard lk(mu);
      making = false;
      if (followed != hop || !to || spare) return;
      at = *to;
    }
    auto s = greeted(at);
    if (!s) return;
    std::lock_guard lk(mu);
    if (followed != hop || spare) return;
    spare = std::move(s);
    const std::uint64_t mine = ++made;
    idle.expires_after(kIdle);
    idle.async_wait([self = shared_from_this(), mine](boost::system::error_code e) {
      if (e) return;
      std::lock_guard lk(self->mu);
      if (self->made == mine) self->drop();
    });
  }
};

hopSpare::hopSpare(asio::any_io_executor ex) : s_(std::make_shared<state>(std::move(ex))) {}

hopSpare::~hopSpare() {
  follow(nullptr);
}

void hopSpare::follow(std::shared_ptr<const socksHop> hop) {
  std::lock_guard lk(s_->mu);
  if (s_->followed == hop) return;
  s_->to = hop && !hop->Landing ? endpointOf(*hop) : std::nullopt;
  s_->followed = std::move(hop);
  s_->drop();
}

void hopSpare::want(const std::shared_ptr<const socksHop>& hop) {
  if (!hop || !platform::writesWaitForConnect()) return;
  {
    std::lock_guard lk(s_->mu);
    if (s_->followed != hop || !s_->to || s_->spare || s_->making) return;
    s_->making = true;
  }
  // Made after the caller's step, off a browser's way.
  asio::post(s_->ex, [s = s_, hop] { s->make(hop); });
}

std::optional<hopSpare::taken> hopSpare::take(const std::shared_ptr<const socksHop>& hop) {
  std::lock_guard lk(s_->mu);
  if (!s_->spare || s_->followed != hop) return std::nullopt;
  std::array<std::uint8_t, 3> got{};
  const auto r = platform::receiveNow(s_->spare.get(), got.data(), got.size());
  if (r.wouldBlock) return std::nullopt;
  taken t{std::move(s_->spare), s_->to->protocol()};
  s_->drop();
  // The forward never speaks first: past its choice, anything to read is its
  // end or a fault.
  if (r.failed || r.bytes != 2 ||
      !checkChoice(std::span<const std::uint8_t, 2>(got.data(), 2), kMethodNone).ok() ||
      !platform::quietSocket(t.socket.get())) {
    return std::nullopt;
  }
  return t;
}

}  // namespace tolm::split
