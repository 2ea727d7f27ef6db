#include "split/config/addr.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tolm::split {
namespace {

struct textCase {
  std::string in;
  std::string want;  // empty: does not parse
};

void PrintTo(const textCase& c, std::ostream* os) {
  *os << "\"" << c.in << "\"";
}

class ipTextTest : public testing::TestWithParam<textCase> {};

TEST_P(ipTextTest, CanonicalTextOrRefusal) {
  const auto& c = GetParam();
  auto a = parseIP(c.in);
  if (c.want.empty()) {
    EXPECT_FALSE(a) << ipText(*a);
  } else {
    ASSERT_TRUE(a);
    EXPECT_EQ(ipText(*a), c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ipTextTest,
    testing::Values(
        textCase{"192.0.2.1", "192.0.2.1"}, textCase{"0.0.0.0", "0.0.0.0"},
        textCase{"255.255.255.255", "255.255.255.255"},
        textCase{"2001:DB8:0:0:0:0:0:1", "2001:db8::1"}, textCase{"2001:0db8::0001", "2001:db8::1"},
        // The first of two equally long zero runs is compressed.
        textCase{"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        // The longer run wins over an earlier shorter one.
        textCase{"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        // A single zero group is not compressed.
        textCase{"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"}, textCase{"::", "::"},
        textCase{"::1", "::1"}, textCase{"1::", "1::"},
        textCase{"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"}, textCase{"::ffff:192.0.2.1", "192.0.2.1"},
        textCase{"::FFFF:c000:0201", "192.0.2.1"},
        textCase{"64:ff9b::192.0.2.1", "64:ff9b::c000:201"}, textCase{"1.2.3", ""},
        textCase{"1.2.3.4.5", ""}, textCase{"256.1.1.1", ""}, textCase{"01.2.3.4", ""},
        textCase{"1.2.3.4 ", ""}, textCase{"", ""}, textCase{"1..2.3", ""},
        textCase{"fe80::1%eth0", ""}, textCase{"1:2:3:4:5:6:7:8:9", ""},
        textCase{"1:2:3:4:5:6:7:8::", ""}, textCase{"1::2::3", ""}, textCase{":1::2", ""},
        textCase{"1::2:", ""}, textCase{":::", ""}, textCase{"12345::", ""}, textCase{"g::1", ""},
        textCase{"1:2:3:4:5:6:7", ""}, textCase{"::1.2.3.4:5", ""}, textCase{"[::1]", ""}));

class netTextTest : public testing::TestWithParam<textCase> {};

TEST_P(netTextTest, HostBitsClearedOrRefusal) {
  const auto& c = GetParam();
  auto n = parseNet(c.in);
  if (c.want.empty()) {
    EXPECT_FALSE(n) << netText(*n);
  } else {
    ASSERT_TRUE(n);
    EXPECT_EQ(netText(*n), c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Networks, netTextTest,
    testing::Values(textCase{"10.1.2.3/16", "10.1.0.0/16"}, textCase{"10.1.2.3/32", "10.1.2.3/32"},
                    textCase{"10.1.2.3/0", "0.0.0.0/0"}, textCase{"10.1.2.255/27", "10.1.2.224/27"},
                    textCase{"2001:db8:1:2::5/48", "2001:db8:1::/48"},
                    textCase{"2001:db8::ff/121", "2001:db8::80/121"},
                    textCase{"::ffff:10.1.2.3/112", "10.1.0.0/16"}, textCase{"1.2.3.4/33", ""},
                    textCase{"::/129", ""}, textCase{"1.2.3.4/016", ""}, textCase{"1.2.3.4/", ""},
                    textCase{"/24", ""}, textCase{"1.2.3.4/2/4", ""}, textCase{"1.2.3.4/-1", ""},
                    textCase{"1.2.3.4", ""}, textCase{"fe80::%eth0/64", ""}));

struct expectCase {
  std::string in;
  std::vector<std::string> want;  // when err is empty
  std::string err;
};

void PrintTo(const expectCase& c, std::ostream* os) {
  *os << "\"" << c.in << "\"";
}

class parseExpectTest : public testing::TestWithParam<expectCase> {};

TEST_P(parseExpectTest, EntriesOrError) {
  const auto& c = GetParam();
  auto got = parseExpect(c.in);
  if (c.err.empty()) {
    ASSERT_TRUE(got) << got.err().message;
    EXPECT_EQ(*got, c.want);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.err().message, c.err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, parseExpectTest,
    testing::Values(
        expectCase{"203.0.113.7", {"203.0.113.7"}, ""},
        expectCase{" 1.1.1.1,2.2.2.2;3.3.3.3\t4.4.4.4\n",
                   {"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4"},
                   ""},
        expectCase{"1.1.1.1，2.2.2.2", {"1.1.1.1", "2.2.2.2"}, ""},
        expectCase{"1.1.1.1\u30002.2.2.2\u00a03.3.3.3", {"1.1.1.1", "2.2.2.2", "3.3.3.3"}, ""},
        expectCase{",,;1.1.1.1,, ,", {"1.1.1.1"}, ""},
        expectCase{"1.1.1.1 1.1.1.1", {"1.1.1.1"}, ""},
        // One address in two spellings is one entry, kept where it first came.
        expectCase{"2.2.2.2 ::ffff:1.1.1.1 1.1.1.1", {"2.2.2.2", "1.1.1.1"}, ""},
        expectCase{"2001:DB8::1 2001:db8:0::1", {"2001:db8::1"}, ""},
        expectCase{"10.0.0.0/16", {"10.0.0.0/16"}, ""},
        expectCase{"10.1.2.3/16 10.1.0.0/16", {"10.1.0.0/16"}, ""},
        expectCase{"2001:db8::/48", {"2001:db8::/48"}, ""},
        expectCase{"1.1.1.1 1.1.1.2 1.1.1.3 1.1.1.4 1.1.1.5 1.1.1.6 1.1.1.7 1.1.1.1 1.1.1.8",
                   {"1.1.1.1", "1.1.1.2", "1.1.1.3", "1.1.1.4", "1.1.1.5", "1.1.1.6", "1.1.1.7",
                    "1.1.1.8"},
                   ""},
        expectCase{"1.1.1.1；2.2.2.2", {}, "「1.1.1.1；2.2.2.2」不是有效的 IP 地址"},
        expectCase{"1.1.1.1 example.com", {}, "「example.com」不是有效的 IP 地址"},
        expectCase{"fe80::1%eth0", {}, "「fe80::1%eth0」不是有效的 IP 地址"},
        expectCase{"10.0.0.0/33", {}, "「10.0.0.0/33」不是有效的网段"},
        expectCase{"10.0.0.0/15", {}, "网段「10.0.0.0/15」太大：IPv4 至少 /16，IPv6 至少 /48"},
        expectCase{"2001:db8::/47", {}, "网段「2001:db8::/47」太大：IPv4 至少 /16，IPv6 至少 /48"},
        // A mapped network is judged by the IPv4 network it covers.
        expectCase{"::ffff:0:0/96", {}, "网段「::ffff:0:0/96」太大：IPv4 至少 /16，IPv6 至少 /48"},
        // The first bad field decides, even after a too-long list.
        expectCase{"1.1.1.1 1.1.1.2 1.1.1.3 1.1.1.4 1.1.1.5 1.1.1.6 1.1.1.7 1.1.1.8 1.1.1.9 x",
                   {},
                   "「x」不是有效的 IP 地址"},
        expectCase{"1.1.1.1 1.1.1.2 1.1.1.3 1.1.1.4 1.1.1.5 1.1.1.6 1.1.1.7 1.1.1.8 1.1.1.9",
                   {},
                   "预期出口最多 8 个"},
        expectCase{"", {}, "没有可以核对的出口 IP"},
        expectCase{" ,；", {}, "「；」不是有效的 IP 地址"},
        expectCase{" , ;\u3000", {}, "没有可以核对的出口 IP"}));

struct allowedCase {
  std::string ip;
  std::vector<std::string> entries;
  bool want;
};

void PrintTo(const allowedCase& c, std::ostream* os) {
  *os << "\"" << c.ip << "\"";
}

class ipAllowedTest : public testing::TestWithParam<allowedCase> {};

TEST_P(ipAllowedTest, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(ipAllowed(c.ip, c.entries), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, ipAllowedTest,
    testing::Values(allowedCase{"192.0.2.1", {"192.0.2.1"}, true},
                    allowedCase{" 192.0.2.1\n", {"192.0.2.1"}, true},
                    allowedCase{"::ffff:192.0.2.1", {"192.0.2.1"}, true},
                    allowedCase{"192.0.2.1", {"::ffff:192.0.2.1"}, true},
                    allowedCase{"192.0.2.2", {"192.0.2.1"}, false},
                    allowedCase{"10.1.200.3", {"192.0.2.1", "10.1.0.0/16"}, true},
                    allowedCase{"10.2.0.1", {"10.1.0.0/16"}, false},
                    allowedCase{"::ffff:10.1.0.9", {"10.1.0.0/16"}, true},
                    allowedCase{"2001:db8:0:ffff::1", {"2001:db8::/48"}, true},
                    allowedCase{"2001:db8:1::1", {"2001:db8::/48"}, false},
                    allowedCase{"2001:DB8::0:1", {"2001:db8::1"}, true},
                    // An IPv4 address is not inside an IPv6 network that spans
                    // the mapped range.
                    allowedCase{"1.2.3.4", {"::/48"}, false},
                    allowedCase{"not-an-ip", {"0.0.0.0/0"}, false},
                    allowedCase{"", {"0.0.0.0/0"}, false},
                    allowedCase{"1.2.3.4", {"garbage", "1.2.3.0/xx", "1.2.3.4"}, true},
                    allowedCase{"1.2.3.4", {}, false}));

}  // namespace
}  // namespace tolm::split
