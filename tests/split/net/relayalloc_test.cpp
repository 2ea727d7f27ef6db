// The gate's relay allocates nothing per chunk: every allocation made on the
// gate's own threads and the relay thread while a stream passes is counted.
#include <gtest/gtest.h>
// The replacement operator new below pairs malloc with free; GCC sees the
// inlined library deletes and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>
#include <thread>

#include "split/net/gate.h"
#include "split/nettest.h"

namespace {

std::atomic<long> gateAllocations{0};
thread_local bool onGateThread = false;

// The system's relay thread names itself before it allocates anything.
// Windows has none: its relays run on the gate's threads.
bool onRelayThread() {
#ifdef __linux__
  thread_local const bool relay = [] {
    char name[16] = {};
    return ::prctl(PR_GET_NAME, name) == 0 && std::string_view(name) == "tolm relay";
  }();
  return relay;
#else
  return false;
#endif
}

}  // namespace

void* operator new(std::size_t n) {
  if (onGateThread || onRelayThread()) gateAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tolm::split {
namespace {

using namespace std::chrono_literals;
using testing::ioHarness;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kChunk = 64 * 1024;
constexpr long kStream = 64L << 20;

// A first hop that accepts the greeting and then swallows everything.
asio::awaitable<long> sink(tcp::acceptor& ln) {
  auto [aec, s] = co_await ln.async_accept(kTuple);
  if (aec) co_return -1;
  std::string hello(3, '\0');
  co_await asio::async_read(s, asio::buffer(hello), kTuple);
  const std::string chosen{'\x05', '\x00'};
  co_await asio::async_write(s, asio::buffer(chosen), kTuple);
  std::vector<char> buf(kChunk);
  long total = 0;
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    total += static_cast<long>(n);
    if (ec || total >= kStream) co_return total;
  }
}

// Streams through the gate; returns the gate threads' allocations meanwhile.
asio::awaitable<long> stream(std::uint16_t gate) {
  tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), gate), kTuple);
  const std::string hello{'\x05', '\x01', '\x00'};
  co_await asio::async_write(s, asio::buffer(hello), kTuple);
  std::string chosen(2, '\0');
  co_await asio::async_read(s, asio::buffer(chosen), kTuple);
  std::vector<char> buf(kChunk, 'x');
  // The first chunk settles the caches of the relay's threads.
  co_await asio::async_write(s, asio::buffer(buf), kTuple);
  const long before = gateAllocations.load();
  for (long sent = kChunk; sent < kStream; sent += kChunk) {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(buf), kTuple);
    if (ec) co_return -1;
  }
  co_return gateAllocations.load() - before;
}

TEST(GateRelay, AllocatesNothingPerChunk) {
  asio::io_context gateIo;
  auto work = asio::make_work_guard(gateIo);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      onGateThread = true;
      gateIo.run();
    });
  }
  {
    ioHarness io;
    tcp::acceptor upstream(io.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::acceptor ln(gateIo, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = ln.local_endpoint().port();
    auto gate = newExitGate(
        std::move(ln), [] { return exitStatus{}; }, [](const std::string&) {});
    gate->publish(std::make_shared<const socksHop>(
        socksHop{"127.0.0.1:" + std::to_string(upstream.local_endpoint().port()), nullptr}));
    auto swallowed = io.start(sink(upstream));
    const long allocations = io.run(stream(port), 60s);
    EXPECT_EQ(ioHarness::wait(std::move(swallowed), 60s), kStream);
    // A few may come from a thread's first use of a cache; one per chunk is
    // a thousand.
    EXPECT_LT(allocations, 16) << "over " << kStream / kChunk << " chunks";
    gate->Close();
  }
  work.reset();
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace tolm::split
