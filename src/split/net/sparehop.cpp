#include "split/net/sparehop.h"

#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <mutex>

#include "platform/platform.h"
#include "split/net/limits.h"
#include "split/net/socks5.h"

namespace tolm::split {

namespace {

// A spare nobody took for this long is closed, so that an exit that is not
// browsing holds nothing on its forward.
constexpr auto kIdle = std::chrono::seconds(1);

// One spare, on its way or ready: its socket and timer are touched on its
// strand only, and by take() once it holds the spare alone.
struct opening {
  opening(const asio::any_io_executor& ex, std::shared_ptr<const socksHop> h)
      : strand(asio::make_strand(ex)), sock(ex), timer(ex), hop(std::move(h)) {}
  asio::strand<asio::any_io_executor> strand;
  tcp::socket sock;
  asio::steady_timer timer;
  std::shared_ptr<const socksHop> hop;
  std::array<std::uint8_t, 3> hello = greetingBytes(kMethodNone);
  std::array<std::uint8_t, 2> answer{};

  void end() {
    boost::system::error_code ignored;
    sock.close(ignored);
    timer.cancel();
  }
};

// The forward's address, when it is an IP address: a name would need a
// lookup, which the hop's own opening does.
std::optional<tcp::endpoint> endpointOf(const socksHop& hop) {
  auto hp = splitHostPort(hop.Addr);
  if (!hp) return std::nullopt;
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(hp->first, ec);
  if (ec) return std::nullopt;
  return tcp::endpoint(ip, hp->second);
}

void endOn(const std::shared_ptr<opening>& o) {
  if (o) asio::post(o->strand, [o] { o->end(); });
}

}  // namespace

struct hopSpare::state : std::enable_shared_from_this<hopSpare::state> {
  explicit state(asio::any_io_executor e) : ex(std::move(e)) {}
  const asio::any_io_executor ex;

  std::mutex mu;  // guards everything below
  std::shared_ptr<const socksHop> followed;
  std::optional<tcp::endpoint> to;  // its forward, when it may have a spare
  std::shared_ptr<opening> ready;  // greeted through `followed`
  std::shared_ptr<opening> going;

  // A completion handler on the opening's strand that keeps both alive.
  template <class F>
  auto onStrand(const std::shared_ptr<opening>& o, F step) {
    return asio::bind_executor(
        o->strand, [self = shared_from_this(), o, step](auto... args) { step(*self, o, args...); });
  }

  // The steps of an opening, each on its strand: connect, greet, read the
  // forward's choice.
  void start(const std::shared_ptr<opening>& o, const tcp::endpoint& to) {
    asio::post(o->strand, [self = shared_from_this(), o, to] { self->connect(o, to); });
  }

  void connect(const std::shared_ptr<opening>& o, const tcp::endpoint& to) {
    boost::system::error_code ec;
    if (o->sock.open(to.protocol(), ec)) return finish(o, false);
    // Within the hop's limits taken together: nobody waits for a spare, and
    // one timer costs less than two.
    o->timer.expires_after(limits().hopConnect + limits().hopSetup);
    o->timer.async_wait(
        onStrand(o, [](state& s, const std::shared_ptr<opening>& o, boost::system::error_code e) {
          if (e) return;
          // Only while it is on its way: a ready spare may be in take()'s hands.
          {
            std::lock_guard lk(s.mu);
            if (s.going != o) return;
          }
          o->end();
        }));
    // Where the system lets a write wait for the handshake, the greeting
    // goes at once: on loopback the connection is usually there already.
    if (o->sock.native_non_blocking(true, ec)) return finish(o, false);
    switch (platform::connectForWrite(static_cast<platform::nativeHandle>(o->sock.native_handle()),
                                      to.data(), to.size())) {
      case platform::earlyConnect::started:
        return greet(o);
      case platform::earlyConnect::failed:
        return finish(o, false);
      case platform::earlyConnect::unsupported:
        break;
    }
    o->sock.async_connect(to, onStrand(o, [](state& s, const std::shared_ptr<opening>& o,
                                             boost::system::error_code e) {
                            if (e) return s.finish(o, false);
                            s.greet(o);
                          }));
  }

  void greet(const std::shared_ptr<opening>& o) {
    asio::async_write(o->sock, asio::buffer(o->hello),
                      onStrand(o, [](state& s, const std::shared_ptr<opening>& o,
                                     boost::system::error_code e, std::size_t) {
                        if (e) return s.finish(o, false);
                        s.readChoice(o);
                      }));
  }

  void readChoice(const std::shared_ptr<opening>& o) {
    asio::async_read(o->sock, asio::buffer(o->answer),
                     onStrand(o, [](state& s, const std::shared_ptr<opening>& o,
                                    boost::system::error_code e, std::size_t) {
                       s.finish(o, !e && checkChoice(o->answer, kMethodNone).ok());
                     }));
  }

  void finish(const std::shared_ptr<opening>& o, bool greeted) {
    bool kept = false;
    {
      std::lock_guard lk(mu);
      if (going == o) going.reset();
      if (greeted && followed == o->hop && !ready) {
        ready = o;
        kept = true;
      }
    }
    if (!kept) return o->end();
    o->timer.expires_after(kIdle);
    o->timer.async_wait(
        asio::bind_executor(o->strand, [self = shared_from_this(), o](boost::system::error_code e) {
          if (e) return;
          {
            std::lock_guard lk(self->mu);
            if (self->ready != o) return;
            self->ready.reset();
          }
          o->end();
        }));
  }
};

hopSpare::hopSpare(asio::any_io_executor ex) : s_(std::make_shared<state>(std::move(ex))) {}

hopSpare::~hopSpare() {
  follow(nullptr);
}

void hopSpare::follow(std::shared_ptr<const socksHop> hop) {
  std::shared_ptr<opening> closing, ending;
  {
    std::lock_guard lk(s_->mu);
    if (s_->followed == hop) return;
    s_->to = hop && !hop->Landing ? endpointOf(*hop) : std::nullopt;
    s_->followed = std::move(hop);
    closing = std::move(s_->ready);
    ending = std::move(s_->going);
    s_->ready.reset();
    s_->going.reset();
  }
  endOn(closing);
  endOn(ending);
}

void hopSpare::want(const std::shared_ptr<const socksHop>& hop) {
  std::shared_ptr<opening> o;
  tcp::endpoint to;
  {
    std::lock_guard lk(s_->mu);
    if (!hop || s_->followed != hop || !s_->to || s_->ready || s_->going) return;
    to = *s_->to;
    o = s_->going = std::make_shared<opening>(s_->ex, hop);
  }
  s_->start(o, to);
}

std::optional<tcp::socket> hopSpare::take(const std::shared_ptr<const socksHop>& hop) {
  std::shared_ptr<opening> o;
  std::optional<tcp::socket> s;
  {
    std::lock_guard lk(s_->mu);
    if (!s_->ready || s_->followed != hop) return std::nullopt;
    o = std::move(s_->ready);
    s_->ready.reset();
    s.emplace(std::move(o->sock));
  }
  // The idle timer is ended on its strand.
  asio::post(o->strand, [o] { o->timer.cancel(); });
  // The forward never speaks first; anything to read is its end.
  if (platform::quietSocket(static_cast<platform::nativeHandle>(s->native_handle()))) return s;
  boost::system::error_code ignored;
  s->close(ignored);
  return std::nullopt;
}

}  // namespace tolm::split
