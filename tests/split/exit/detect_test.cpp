// The exit-IP detection and the geo lookup through a real SOCKS5 hop
// (microsocks) to a real HTTPS what-is-my-IP and geolocation service.
#include "split/exit/detect.h"

#include <gtest/gtest.h>

#include <list>
#include <map>

#include "fixtures/https_server.h"
#include "fixtures/ports.h"
#include "fixtures/scoped_env.h"
#include "fixtures/services_env.h"
#include "fixtures/socks_server.h"
#include "split/exit/geolookup.h"
#include "split/nettest.h"

namespace tolm::split {
namespace {

using namespace std::chrono_literals;
using testing::ioHarness;
using tolm::testing::HttpsOptions;
using tolm::testing::HttpsServer;
using tolm::testing::Reply;
using tolm::testing::ScopedEnv;
using tolm::testing::SocksOptions;
using tolm::testing::SocksServer;

// What a call gave: the addresses, or the error's text.
struct found {
  // detect() leaves this empty on failure and err empty on success, so a test can compare both
  // fields without a branch.
  std::vector<std::string> ips;
  std::string err;
};

// The hop is taken by value so that the coroutine frame owns a share of it until it is moved into
// detectExit, whatever the caller does with its own pointer.
asio::awaitable<found> detect(std::shared_ptr<const socksHop> hop) {
  auto r = co_await detectExit(stopSignal().childFor(40s), std::move(hop));
  if (!r) co_return found{{}, r.err().message};
  co_return found{*r, ""};
}

// The counterpart of found for locate(): on failure geo keeps its default value, which the table
// writes as {}.
struct place {
  geoInfo geo;
  std::string err;
};

asio::awaitable<place> locate(std::shared_ptr<const socksHop> hop) {
  auto r = co_await lookupGeo(stopSignal().childFor(12s), std::move(hop));
  if (!r) co_return place{{}, r.err().message};
  co_return place{*r, ""};
}

// A microsocks hop to an HTTPS service with three what-is-my-IP paths, set
// up as the endpoints of the detection table.
class serviceFixture : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a server
  // that did not start.
  void SetUp() override {
    ASSERT_TRUE(hop_.start());
    ASSERT_TRUE(web_.start());
    tolm::testing::pointServicesAt(web_, env_);
  }

  // Reads the port of the running server, so it may be called only after SetUp has started hop_.
  std::shared_ptr<const socksHop> hop() const {
    return std::make_shared<const socksHop>(
        socksHop{"127.0.0.1:" + std::to_string(hop_.port()), nullptr});
  }

  // Replaces {ip4}, {any} and {fb} by the endpoints' addresses.
  std::string expand(std::string text) const {
    // The table rows are created before any fixture exists and so cannot hold web_'s URLs. They
    // use these keys instead, which are filled in while the test runs.
    for (const auto& [key, path] : std::map<std::string, std::string>{
             {"{ip4}", "/ip4"}, {"{any}", "/any"}, {"{fb}", "/fb"}}) {
      // Each search starts again at the front, so the loop ends only because an endpoint URL does
      // not contain the key it replaces.
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
        text.replace(at, key.size(), web_.url(path));
      }
    }
    return text;
  }

  ioHarness io_;
  SocksServer hop_{SocksOptions{.auth = false}};
  HttpsServer web_{HttpsOptions{.ipPaths = {"/ip4", "/any", "/fb"}}};
  // Declared last and therefore destroyed first, while both servers still exist.
  std::list<ScopedEnv> env_;
};

// ---- detectExit ----------------------------------------------------------

Reply status(unsigned code) {
  return Reply{.status = code};
}
Reply body(std::string text) {
  return Reply{.body = std::move(text)};
}

struct detectCase {
  std::string name;
  std::map<std::string, Reply> replies;  // by path; others answer the caller's address
  std::vector<std::string> ips;
  std::string err;  // with {ip4}, {any}, {fb}
};

void PrintTo(const detectCase& c, std::ostream* os) {
  *os << c.name;
}

class DetectExit : public serviceFixture, public ::testing::WithParamInterface<detectCase> {};

TEST_P(DetectExit, AsksTheTableInOrderWithTheFallback) {
  // Has to happen before the run, since the requests are made during it.
  for (const auto& [path, reply] : GetParam().replies) web_.inject(path, reply);
  found f = io_.run(detect(hop()));
  EXPECT_EQ(f.err, expand(GetParam().err));
  EXPECT_EQ(f.ips, GetParam().ips);
}

// The x lies beyond the first kIPReplyLimit bytes. A reader that stops there sees the address
// followed by blanks, which trim away; the whole text would not be an IP.
const std::string kLongBody = "127.0.0.1" + std::string(kIPReplyLimit, ' ') + "x";

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectExit,
    ::testing::Values(
        detectCase{"BothAnswerTheSameAddressOnce", {}, {"127.0.0.1"}, ""},
        detectCase{"IPv4AndIPv6InTableOrderAndCanonical",
                   {{"/ip4", body("203.0.113.5\n")}, {"/any", body(" 2001:DB8:0:0::5 \r\n")}},
                   {"203.0.113.5", "2001:db8::5"},
                   ""},
        detectCase{"FallbackStandsInForTheFirstEntry",
                   {{"/ip4", status(500)}, {"/fb", body("198.51.100.20")}},
                   {"198.51.100.20", "127.0.0.1"},
                   ""},
        detectCase{"BothEndpointsFailButTheFallbackAnswers",
                   {{"/ip4", status(502)}, {"/any", status(502)}, {"/fb", body("198.51.100.20")}},
                   {"198.51.100.20"},
                   ""},
        detectCase{
            "OneFailedEntryDoesNotSpoilTheOther", {{"/any", body("<html>")}}, {"127.0.0.1"}, ""},
        detectCase{"OnlyTheFirstBytesOfTheAnswerCount",
                   {{"/ip4", body(kLongBody)}, {"/any", body(kLongBody)}},
                   {"127.0.0.1"},
                   ""},
        detectCase{"NonOKEverywhereNamesTheLastFailure",
                   {{"/ip4", status(503)}, {"/any", status(429)}, {"/fb", status(503)}},
                   {},
                   "检测出口失败：{any} 返回 429"},
        detectCase{"NotAnIPEverywhere",
                   {{"/ip4", body("hello")}, {"/any", body("1.2.3")}, {"/fb", body("::1::")}},
                   {},
                   "检测出口失败：{any} 返回的不是 IP"},
        detectCase{"FallbackFailsToo",
                   {{"/ip4", status(500)}, {"/fb", body("nope")}, {"/any", status(404)}},
                   {},
                   "检测出口失败：{any} 返回 404"}),
    [](const auto& info) { return info.param.name; });

TEST_F(serviceFixture, DetectionThroughADeadHopSaysWhy) {
  auto dead = std::make_shared<const socksHop>(
      socksHop{"127.0.0.1:" + std::to_string(tolm::testing::freePort()), nullptr});
  found f = io_.run(detect(dead));
  EXPECT_TRUE(f.ips.empty());
  // rfind with position 0 can match only at the start, so this is a prefix test. As with the other
  // failures, the URL named is that of /any.
  EXPECT_EQ(f.err.rfind("检测出口失败：GET \"" + web_.url("/any") + "\": ", 0), 0u) << f.err;
  EXPECT_NE(f.err.find("connection refused"), std::string::npos) << f.err;
}

// ---- lookupGeo -----------------------------------------------------------

struct geoCase {
  std::string name;
  std::string country, city;  // what the service reports
  // When set, this replaces the service's own answer at /json, so country and city have no
  // influence on the result.
  std::optional<Reply> reply;
  geoInfo geo;
  std::string err;
};

void PrintTo(const geoCase& c, std::ostream* os) {
  *os << c.name;
}

class LookupGeo : public serviceFixture, public ::testing::WithParamInterface<geoCase> {};

TEST_P(LookupGeo, ReadsCountryAndCityCleaned) {
  const geoCase& c = GetParam();
  web_.setPlace(c.country, c.city);
  if (c.reply) web_.inject("/json", *c.reply);
  place p = io_.run(locate(hop()));
  EXPECT_EQ(p.err, c.err);
  EXPECT_EQ(p.geo, c.geo);
}

// The country code is trimmed and upper-cased, " de " to DE. A city with markup is emptied as a
// whole instead of being reduced to LA, and the country survives it. Keys are matched without
// regard to case. A status such as 429 gives an error and an empty place.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupGeo,
    ::testing::Values(
        geoCase{"Plain", "JP", "Tokyo", std::nullopt, {"JP", "Tokyo"}, ""},
        geoCase{"CodeUpperCasedAndTrimmed",
                " de ",
                "Frankfurt am Main",
                std::nullopt,
                {"DE", "Frankfurt am Main"},
                ""},
        geoCase{"MarkupInTheCityIsDropped", "US", "<b>LA</b>", std::nullopt, {"US", ""}, ""},
        geoCase{"KeysInAnotherCase",
                "",
                "",
                body(R"({"Country":"SG","CITY":"Singapore"})"),
                {"SG", "Singapore"},
                ""},
        geoCase{"TooManyRequests", "JP", "Tokyo", status(429), {}, "查询地点返回 429"}),
    [](const auto& info) { return info.param.name; });

TEST_F(serviceFixture, GeoAnswerThatIsNotJSONFails) {
  web_.inject("/json", body("<html>busy</html>"));
  place p = io_.run(locate(hop()));
  // Only the presence of an error is checked, so the wording for unreadable JSON may change
  // freely.
  EXPECT_FALSE(p.err.empty());
  EXPECT_EQ(p.geo, geoInfo{});
}

}  // namespace
}  // namespace tolm::split
