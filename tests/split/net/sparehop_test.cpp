// The spare connection into a hop's forward, against a real loopback forward
// that counts what it sees.
#include "split/net/sparehop.h"

#include <gtest/gtest.h>

#include <thread>

#include "fixtures/wait.h"
#include "split/net/countingforward.h"

namespace tolm::split {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::countingForward;
using testing::ioHarness;
using tolm::testing::eventually;

// What a forward got on a taken spare: the spare's bytes reach it as a
// request, and its answer comes back.
std::string askThrough(asio::io_context& io, hopSpare::taken& t) {
  tcp::socket s(io);
  s.assign(t.protocol, t.socket.release());
  asio::write(s, asio::buffer(std::string("req")));
  std::string answer(10, '\0');
  asio::read(s, asio::buffer(answer));
  return answer;
}

class spareFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::writesWaitForConnect()) GTEST_SKIP() << "no spares on this system";
  }
  ioHarness io_;
  hopSpare spare_{io_.ioc().get_executor()};
};

TEST_F(spareFixture, AWantedSpareIsGreetedAndTakenOnce) {
  countingForward forward(io_);
  const auto hop = forward.hop();
  EXPECT_FALSE(spare_.take(hop)) << "nothing is ready before it is wanted";
  spare_.follow(hop);
  spare_.want(hop);
  std::optional<hopSpare::taken> s;
  ASSERT_TRUE(eventually([&] { return (s = spare_.take(hop)).has_value(); }, 10s));
  EXPECT_EQ(forward.accepted(), 1);
  EXPECT_EQ(s->protocol, tcp::v4());
  EXPECT_EQ(askThrough(io_.ioc(), *s), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(forward.requests(), std::vector<int>{1});
  EXPECT_FALSE(spare_.take(hop)) << "a spare is taken once";
}

// Hops that get no spare: one the spare does not follow, one with a landing
// (which would hold a connection open on someone else's proxy), one whose
// forward is named rather than numbered.
TEST_F(spareFixture, MakesNoSpareForAHopItDoesNotServe) {
  countingForward forward(io_);
  const auto followed = forward.hop();
  const std::string addr = "127.0.0.1:" + std::to_string(forward.port());
  const std::vector<std::shared_ptr<const socksHop>> hops = {
      forward.hop(),
      std::make_shared<const socksHop>(socksHop{
          addr, std::make_shared<const landingHop>(landingHop{"127.0.0.1", 1080, "", ""})}),
      std::make_shared<const socksHop>(
          socksHop{"localhost:" + std::to_string(forward.port()), nullptr}),
  };
  spare_.follow(followed);
  for (std::size_t i = 0; i < hops.size(); ++i) {
    if (i > 0) spare_.follow(hops[i]);
    spare_.want(hops[i]);
    std::this_thread::sleep_for(200ms);  // what it would do, it does at once
    EXPECT_EQ(forward.accepted(), 0) << "hop " << i;
    EXPECT_FALSE(spare_.take(hops[i])) << "hop " << i;
  }
}

TEST_F(spareFixture, FollowingAnotherHopClosesTheSpare) {
  countingForward forward(io_);
  const auto hop = forward.hop();
  spare_.follow(hop);
  spare_.want(hop);
  ASSERT_TRUE(eventually([&] { return forward.greeted(1); }, 10s));
  spare_.follow(forward.hop());  // the same forward, verified anew
  EXPECT_TRUE(eventually([&] { return forward.ended(1); }, 10s));
  EXPECT_FALSE(spare_.take(hop));
}

// A spare that the forward ended, spoke on or refused is never handed out.
struct spoiledCase {
  std::string name;
  friend void PrintTo(const spoiledCase& c, std::ostream* os) { *os << c.name; }
  countingForward::spoil how;
  std::string choice;
};

class SpoiledSpare : public spareFixture, public ::testing::WithParamInterface<spoiledCase> {};

TEST_P(SpoiledSpare, IsNotTaken) {
  const spoiledCase& c = GetParam();
  countingForward forward(io_, 1, c.how, c.choice);
  const auto hop = forward.hop();
  spare_.follow(hop);
  spare_.want(hop);
  ASSERT_TRUE(eventually([&] { return forward.greeted(1); }, 10s));
  if (c.how != countingForward::spoil::none) {
    ASSERT_TRUE(eventually([&] { return forward.spoiledDone(); }, 10s));
  } else {
    std::this_thread::sleep_for(200ms);  // the refusal has been read
  }
  EXPECT_FALSE(spare_.take(hop));
  EXPECT_TRUE(eventually([&] { return forward.ended(1); }, 10s)) << "the spare stays open";
}

INSTANTIATE_TEST_SUITE_P(Spare, SpoiledSpare,
                         ::testing::ValuesIn(std::vector<spoiledCase>{
                             {"ForwardClosedIt", countingForward::spoil::close, bytes({5, 0})},
                             {"ForwardSpokeFirst", countingForward::spoil::speak, bytes({5, 0})},
                             {"ForwardRefusedTheMethod", countingForward::spoil::none,
                              bytes({5, 0xFF})},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST_F(spareFixture, ASpareNobodyTakesIsClosed) {
  countingForward forward(io_);
  const auto hop = forward.hop();
  spare_.follow(hop);
  spare_.want(hop);
  ASSERT_TRUE(eventually([&] { return forward.greeted(1); }, 10s));
  EXPECT_TRUE(eventually([&] { return forward.ended(1); }, 10s));
  EXPECT_FALSE(spare_.take(hop));
  spare_.want(hop);  // and a new one can be made
  EXPECT_TRUE(eventually([&] { return spare_.take(hop).has_value(); }, 10s));
}

TEST_F(spareFixture, AForwardThatIsGoneGivesNoSpare) {
  std::shared_ptr<const socksHop> hop;
  {
    countingForward forward(io_);
    hop = forward.hop();
  }
  std::this_thread::sleep_for(100ms);  // its listener is closed
  spare_.follow(hop);
  spare_.want(hop);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(spare_.take(hop));
}

// Where a write cannot follow a connect at once, the forward sees nothing.
TEST(SpareElsewhere, IsNeverMadeWhereAWriteCannotFollowAConnect) {
  if (platform::writesWaitForConnect()) GTEST_SKIP() << "this system has spares";
  ioHarness io;
  hopSpare spare(io.ioc().get_executor());
  countingForward forward(io);
  const auto hop = forward.hop();
  spare.follow(hop);
  spare.want(hop);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(forward.accepted(), 0);
  EXPECT_FALSE(spare.take(hop));
}

}  // namespace
}  // namespace tolm::split
