// landingHopFor over a configuration with stored landings, with secrets
// protected in a throw-away data folder.
#include "split/net/landinghop.h"

#include <gtest/gtest.h>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "platform/platform.h"

namespace tolm::split {
namespace {

using tolm::testing::ScopedEnv;
using tolm::testing::TempDir;

// Looks up landings by id and checks hop, name and error separately, because a damaged password
// still yields the landing's name but no hop. SetUp stores one entry with a freshly protected
// password, one without a user and one with a damaged value. An empty id is not an error: it gives
// no hop, no name and no message.
struct lookupCase {
  std::string name;
  friend void PrintTo(const lookupCase& c, std::ostream* os) { *os << c.name; }
  std::string id;
  bool found;  // a hop comes back
  std::string user, pass;
  std::string landingName;
  std::string err;
  // When empty, the cause is not checked at all, so a case like Gone makes no claim about it.
  std::string cause;
};

class LandingHopFor : public ::testing::TestWithParam<lookupCase> {
 protected:
  void SetUp() override {
    auto enc = platform::protectSecret("s3cret");
    ASSERT_TRUE(enc) << enc.err().message;
    cfg_.Landings = {
        {.ID = "aaaa0001",
         .Name = "家宽",
         .Addr = "203.0.113.9",
         .Port = 1080,
         .User = "tolm",
         .PassEnc = *enc},
        // Without a user the stored value is never read, damaged or not.
        {.ID = "aaaa0002",
         .Name = "开放",
         .Addr = "proxy.example",
         .Port = 1081,
         .PassEnc = "not base64 at all"},
        {.ID = "aaaa0003",
         .Name = "坏的",
         .Addr = "203.0.113.10",
         .Port = 1082,
         .User = "tolm",
         .PassEnc = "!!!"},
    };
  }

  // Declared before local_, which reads its path. Both exist before SetUp protects the password,
  // and the override is undone before the folder object goes.
  TempDir data_{"tolm-landing-"};
  ScopedEnv local_{"LOCALAPPDATA", data_.path().string()};
  splitConfig cfg_;
};

TEST_P(LandingHopFor, Finds) {
  const lookupCase& c = GetParam();
  auto r = landingHopFor(cfg_, c.id);
  EXPECT_EQ(r.name, c.landingName);
  // r.err is true on success, so its err() is read only when it is false.
  EXPECT_EQ(r.err ? "" : r.err.err().message, c.err);
  if (!c.cause.empty()) {
    ASSERT_FALSE(r.err);
    ASSERT_NE(r.err.err().cause, nullptr);
    EXPECT_EQ(r.err.err().cause->message, c.cause);
  }
  ASSERT_EQ(r.hop != nullptr, c.found);
  if (r.hop) {
    EXPECT_EQ(r.hop->User, c.user);
    EXPECT_EQ(r.hop->Pass, c.pass);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Split, LandingHopFor,
    ::testing::ValuesIn(std::vector<lookupCase>{
        {"NoLanding", "", false, "", "", "", ""},
        {"Gone", "bbbb0000", false, "", "", "", "这个住宅 IP 已经不存在了，请重新选择出口"},
        {"WithLogin", "aaaa0001", true, "tolm", "s3cret", "家宽", ""},
        {"WithoutUserLeavesThePasswordUnread", "aaaa0002", true, "", "", "开放", ""},
        {"DamagedPassword", "aaaa0003", false, "", "", "坏的",
         "住宅 IP「坏的」保存的密码已损坏，请重新粘贴一次", "保存的密码已损坏"},
    }),
    [](const auto& info) { return info.param.name; });

TEST(LandingHopForAddress, CarriesAddressAndPort) {
  splitConfig cfg;
  // With no User there is no password to read, so this test needs neither a protected secret nor a
  // data folder.
  cfg.Landings = {{.ID = "aaaa0002", .Name = "开放", .Addr = "proxy.example", .Port = 1081}};
  auto r = landingHopFor(cfg, "aaaa0002");
  ASSERT_NE(r.hop, nullptr);
  EXPECT_EQ(r.hop->Host, "proxy.example");
  EXPECT_EQ(r.hop->Port, 1081);
}

}  // namespace
}  // namespace tolm::split
