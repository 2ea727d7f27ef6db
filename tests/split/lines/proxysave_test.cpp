// The landing edit of a tested proxy, and the paths of addProxies that end
// before or at the test forward (a scripted forward stands in for ssh here;
// the real one is in splitproxyimport_test).
#include <gtest/gtest.h>

#include "base/text.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "platform/platform.h"
#include "split/lines/proxy.h"
#include "split/nettest.h"

namespace tolm::split {
namespace {

using tolm::testing::ScopedEnv;
using tolm::testing::TempDir;

// Checks putLandingIn on an in-memory splitConfig, then pickTestServer, then addProxies with every
// outside step replaced. The PutLanding tests pair a parsed proxyLine with a probeResult from
// probeAt, which varies only in place, and then inspect both the returned landing and the edited
// configuration. The AddProxiesEarly tests pass through deps() and run(), whose forward records
// the chosen server and then fails. An empty record therefore proves that a case ended before any
// connection was tried.
probeResult probeAt(std::string cc, std::string city) {
  return {{"203.0.113.50"}, {std::move(cc), std::move(city)}, {}};
}

// The first two landings share address, port and user once letter case is ignored, so they compete
// for the same pasted line. The third has no user and holds the default name 住宅 IP.
class PutLanding : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.Landings = {
        {.ID = "11111111",
         .Name = "日本住宅",
         .Addr = "Proxy.Example",
         .Port = 1080,
         .User = "alice",
         .Confirmed = {"203.0.113.9"}},
        {.ID = "22222222",
         .Name = "旧的",
         .Addr = "proxy.example",
         .Port = 1080,
         .User = "alice",
         .Confirmed = {"203.0.113.10"},
         .Checked = 5},
        {.ID = "33333333", .Name = "住宅 IP", .Addr = "198.51.100.3", .Port = 1080},
    };
    // One enabled and one disabled exit use 22222222, and an enabled one uses 11111111, so a
    // restart list shows both filters at work.
    cfg_.Exits = {
        {.ID = "e1",
         .Name = "甲",
         .Host = "a",
         .Expect = {"1.1.1.1"},
         .Port = 18401,
         .Enabled = true,
         .Landing = "22222222"},
        {.ID = "e2",
         .Name = "乙",
         .Host = "b",
         .Expect = {"1.1.1.1"},
         .Port = 18402,
         .Enabled = false,
         .Landing = "22222222"},
        {.ID = "e3",
         .Name = "丙",
         .Host = "c",
         .Expect = {"1.1.1.1"},
         .Port = 18403,
         .Enabled = true,
         .Landing = "11111111"},
    };
  }

  // Must stay above local_: members are initialised in declaration order and local_ reads
  // data_.path(). On the way out the variable is restored before the directory goes.
  TempDir data_{"tolm-putlanding-"};
  ScopedEnv local_{"LOCALAPPDATA", data_.path().string()};
  splitConfig cfg_;
};

// The pasted host differs in case from both stored spellings, so 11111111 and 22222222 both match
// on address, port 1080 and alice, and the later one is edited.
TEST_F(PutLanding, UpdatesTheLastMatchInPlace) {
  const proxyLine p{1, "PROXY.example", 1080, "alice", "s3cret"};
  auto got = putLandingIn(cfg_, p, probeAt("JP", "Osaka"), 1'800'000'000);
  ASSERT_TRUE(got) << got.err().message;
  // e2 uses the same landing but is disabled, and e3 uses the other landing, so only e1 has a
  // connection to renew.
  EXPECT_EQ(got->restart, (std::vector<std::string>{"e1"}));

  ASSERT_EQ(cfg_.Landings.size(), 3u);
  const splitLanding& l = cfg_.Landings[1];
  EXPECT_EQ(l, got->landing);
  EXPECT_EQ(l.ID, "22222222");
  EXPECT_EQ(l.Name, "旧的");
  EXPECT_EQ(l.Addr, "PROXY.example");
  EXPECT_EQ(l.Confirmed, (std::vector<std::string>{"203.0.113.10"}));
  EXPECT_EQ(l.IPs, (std::vector<std::string>{"203.0.113.50"}));
  EXPECT_EQ(l.CC, "JP");
  EXPECT_EQ(l.City, "Osaka");
  EXPECT_EQ(l.Checked, 1'800'000'000);
  // PassEnc holds the protected form, so the password can only be compared after unprotecting it.
  auto plain = platform::unprotectSecret(l.PassEnc);
  ASSERT_TRUE(plain) << plain.err().message;
  EXPECT_EQ(*plain, "s3cret");
  EXPECT_EQ(cfg_.Landings[0].Confirmed, (std::vector<std::string>{"203.0.113.9"}));
}

// The city wins over the country, and with neither the name falls back to 住宅 IP. A taken name gets
// a number: JP gives 日本住宅, which the first landing already has, hence 日本住宅 2.
TEST_F(PutLanding, NewLandingIsNamedAfterThePlace) {
  struct tc {
    std::string cc, city, want;
  };
  for (const auto& c : std::vector<tc>{{"JP", "", "日本住宅 2"},
                                       {"SG", "", "新加坡住宅"},
                                       {"JP", "Tokyo", "东京住宅"},
                                       {"", "", "住宅 IP 2"}}) {
    // Each row edits its own copy, so a landing added by one row can neither take a name from the
    // next nor change the expected count of four.
    splitConfig cfg = cfg_;
    const proxyLine p{1, "203.0.113.7", 1081, "", ""};
    auto got = putLandingIn(cfg, p, probeAt(c.cc, c.city), 7);
    ASSERT_TRUE(got) << got.err().message;
    EXPECT_EQ(got->landing.Name, c.want);
    EXPECT_TRUE(isLowerHex(got->landing.ID, 8)) << got->landing.ID;
    EXPECT_TRUE(got->landing.PassEnc.empty());
    // No exit can refer to an ID that was created just now, so nothing needs a restart.
    EXPECT_TRUE(got->restart.empty());
    ASSERT_EQ(cfg.Landings.size(), 4u);
    EXPECT_EQ(cfg.Landings.back(), got->landing);
  }
}

// The user is part of what identifies a landing: the same address and port with bob adds a fourth
// entry instead of overwriting alice's.
TEST_F(PutLanding, AnotherUserIsAnotherLanding) {
  const proxyLine p{1, "proxy.example", 1080, "bob", "pw"};
  auto got = putLandingIn(cfg_, p, probeAt("", ""), 7);
  ASSERT_TRUE(got) << got.err().message;
  EXPECT_EQ(cfg_.Landings.size(), 4u);
  EXPECT_NE(got->landing.ID, "22222222");
}

// The probe is good and only the host is malformed. Comparing the whole configuration shows that a
// refused edit leaves no half-added landing behind.
TEST_F(PutLanding, ValidationErrorLeavesTheConfiguration) {
  const splitConfig before = cfg_;
  const proxyLine p{1, "bad host!", 1080, "", ""};
  auto got = putLandingIn(cfg_, p, probeAt("JP", ""), 7);
  EXPECT_FALSE(got);
  EXPECT_EQ(cfg_, before);
}

// A line without a host is skipped even when it is online. Among the rest "yes" beats an empty
// state, which beats "no", and the first of equals wins, so b is taken before c in the second row.
// With no host at all the answer is an empty string.
TEST(PickTestServer, OnlineThenUnknownThenOffline) {
  auto l = [](std::string host, std::string online) {
    splitLine x;
    x.Host = std::move(host);
    x.Online = std::move(online);
    return x;
  };
  EXPECT_EQ(pickTestServer({l("", "yes"), l("a", "no"), l("b", ""), l("c", "yes")}), "c");
  EXPECT_EQ(pickTestServer({l("a", "no"), l("b", ""), l("c", "")}), "b");
  EXPECT_EQ(pickTestServer({l("", "yes"), l("a", "no")}), "a");
  EXPECT_EQ(pickTestServer({l("", "yes")}), "");
}

// addProxies up to its forward, with a scripted forward and probe.
class AddProxiesEarly : public ::testing::Test {
 protected:
  proxyImport deps(std::vector<splitLine> lines, std::optional<std::string> forwardErr) {
    proxyImport with;
    with.lines = std::move(lines);
    // The probe and save stubs answer with their own error texts, so reaching either of them would
    // show up in the results.
    with.probe = [](stopSignal,
                    std::shared_ptr<const socksHop>) -> asio::awaitable<result<probeResult>> {
      co_return error("不该探测");
    };
    with.save = [](const proxyLine&, const probeResult&) -> result<splitLanding> {
      return error("不该保存");
    };
    // forwardErr is captured by value because the parameter of deps() is gone by the time
    // addProxies calls this. The host is recorded before the error is returned, so a failed
    // forward still leaves its trace.
    with.forward = [this, forwardErr](stopSignal,
                                      std::string host) -> asio::awaitable<result<dynamicForward>> {
      forwardedTo_.push_back(host);
      co_return error(forwardErr.value_or("SSH 连接失败：ssh 已退出"));
    };
    return with;
  }
  result<std::vector<proxyResult>> run(const std::string& text, const std::string& host,
                                       std::vector<splitLine> lines = {},
                                       std::optional<std::string> forwardErr = {}) {
    return io_.run(addProxies(stopSignal(), text, host, deps(std::move(lines), forwardErr)));
  }

  testing::ioHarness io_{1};
  std::vector<std::string> forwardedTo_;
};

// Blank lines and # lines count as no content, and the call fails as a whole instead of returning
// an empty list.
TEST_F(AddProxiesEarly, NothingToImport) {
  auto got = run("\n# 只有注释\n   \n", "tolm-sshd");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.err().message, "还没有内容，请粘贴住宅 IP 那一行");
  EXPECT_TRUE(forwardedTo_.empty());
}

// With no line left to test, the call succeeds with one result per rejected line, under its
// 1-based number, and needs no server.
TEST_F(AddProxiesEarly, OnlyRejectedLinesAnswerWithoutForward) {
  auto got = run("bad\nhttp://1.2.3.4:80\n", "tolm-sshd");
  ASSERT_TRUE(got) << got.err().message;
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], (proxyResult{.Line = 1, .Msg = "缺少端口，应为「地址:端口:用户名:密码」"}));
  EXPECT_EQ((*got)[1], (proxyResult{.Line = 2, .Msg = "这是 HTTP 代理，只支持 SOCKS5"}));
  EXPECT_TRUE(forwardedTo_.empty());
}

// The proxy line is valid in every row, so the server alone stops the import: none given and none
// listed, a listed line without a host, and a given host with a leading dash, which ssh would read
// as an option.
TEST_F(AddProxiesEarly, NoUsableTestServer) {
  splitLine noHost;
  noHost.Name = "不能登录";
  for (const auto& [host, lines] : std::vector<std::pair<std::string, std::vector<splitLine>>>{
           {"", {}}, {"", {noHost}}, {"-oProxyCommand=x", {}}}) {
    auto got = run("203.0.113.5:1080", host, lines);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.err().message, "没有可以用来测试的 VPS");
  }
  EXPECT_TRUE(forwardedTo_.empty());
}

// The empty host makes addProxies choose from the lines, where tokyo qualifies with an unknown
// state. The forward's error then replaces the whole answer, including the result for the rejected
// first line.
TEST_F(AddProxiesEarly, ForwardErrorIsTheAnswer) {
  splitLine l;
  l.Host = "tokyo";
  l.Online = "";
  auto got = run("bad\n203.0.113.5:1080", "", {l}, "SSH 连接超时（25 秒）");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.err().message, "SSH 连接超时（25 秒）");
  EXPECT_EQ(forwardedTo_, (std::vector<std::string>{"tokyo"}));
}

}  // namespace
}  // namespace tolm::split
