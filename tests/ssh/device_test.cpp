// The device configuration helpers: which configuration a host is read from,
// and the hosts of both configurations together.
#include "ssh/device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "panel/panel_testenv.h"

namespace tolm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

TEST(DeviceConfig, LivesInTheDataFolder) {
  panelEnv env;
  EXPECT_EQ(ssh::deviceSSHConfigPath(), env.dataDir() / "ssh" / "config");
}

struct argsCase {
  const char* name;
  std::string alias;
  bool deviceFile;
  bool deviceForm;  // -F with the device configuration; else the accept-new form
};

class SshHostArgs : public ::testing::TestWithParam<argsCase> {};

TEST_P(SshHostArgs, PicksTheConfiguration) {
  panelEnv env;
  if (GetParam().deviceFile) {
    fs::create_directories(env.dataDir() / "ssh");
    ASSERT_TRUE(
        writeFile(env.dataDir() / "ssh" / "config", "Host tolm-vps-3\n  HostName 10.0.0.3\n"));
  }
  std::vector<std::string> want =
      GetParam().deviceForm
          ? std::vector<std::string>{"-F", (env.dataDir() / "ssh" / "config").string()}
          : std::vector<std::string>{"-o", "StrictHostKeyChecking=accept-new"};
  want.push_back("--");
  want.push_back(GetParam().alias);
  EXPECT_EQ(ssh::sshHostArgs(GetParam().alias), want);
}

INSTANTIATE_TEST_SUITE_P(
    Aliases, SshHostArgs,
    ::testing::Values(argsCase{"device", "tolm-vps-3", true, true},
                      argsCase{"deviceManyDigits", "tolm-vps-1024", true, true},
                      argsCase{"deviceWithoutFile", "tolm-vps-3", false, false},
                      argsCase{"noNumber", "tolm-vps-", true, false},
                      argsCase{"trailingLetter", "tolm-vps-3a", true, false},
                      argsCase{"prefixed", "my-tolm-vps-3", true, false},
                      argsCase{"upperCase", "TOLM-VPS-3", true, false},
                      argsCase{"lineBreak", "tolm-vps-3\n", true, false},
                      argsCase{"userHost", "web", true, false},
                      argsCase{"likeAnOption", "-oProxyCommand=touch x", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct hostsCase {
  const char* name;
  std::optional<std::string> device;  // the device configuration; nullopt when missing
  std::optional<std::string> user;    // ~/.ssh/config
  std::vector<std::string> aliases;
};

class AllSSHHosts : public ::testing::TestWithParam<hostsCase> {};

TEST_P(AllSSHHosts, DeviceHostsFirstThenTheUsers) {
  panelEnv env;
  if (GetParam().device) {
    fs::create_directories(env.dataDir() / "ssh");
    ASSERT_TRUE(writeFile(env.dataDir() / "ssh" / "config", *GetParam().device));
  }
  if (GetParam().user) {
    ASSERT_TRUE(writeFile(env.root() / "home" / ".ssh" / "config", *GetParam().user));
  }
  std::vector<std::string> got;
  for (const auto& h : ssh::allSSHHosts()) got.push_back(h.Alias);
  EXPECT_THAT(got, ElementsAreArray(GetParam().aliases));
}

const std::string kDevice =
    "Host tolm-vps-1\n  HostName 10.0.0.1\nHost tolm-vps-2\n  HostName 10.0.0.2\n";
const std::string kUser = "Host web\n  HostName 192.0.2.7\nHost tolm-vps-1\n  HostName 10.9.9.9\n";

INSTANTIATE_TEST_SUITE_P(
    Configurations, AllSSHHosts,
    ::testing::Values(
        hostsCase{"both", kDevice, kUser, {"tolm-vps-1", "tolm-vps-2", "web", "tolm-vps-1"}},
        hostsCase{"deviceOnly", kDevice, std::nullopt, {"tolm-vps-1", "tolm-vps-2"}},
        hostsCase{"userOnly", std::nullopt, kUser, {"web", "tolm-vps-1"}},
        hostsCase{"neither", std::nullopt, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AllSSHHostsRecords, KeepEachFilesOwnValues) {
  panelEnv env;
  fs::create_directories(env.dataDir() / "ssh");
  ASSERT_TRUE(writeFile(env.dataDir() / "ssh" / "config", kDevice));
  ASSERT_TRUE(writeFile(env.root() / "home" / ".ssh" / "config", kUser));
  auto hosts = ssh::allSSHHosts();
  ASSERT_EQ(hosts.size(), 4u);
  EXPECT_EQ(hosts[0].Hostname, "10.0.0.1");
  EXPECT_EQ(hosts[3].Hostname, "10.9.9.9");
}

}  // namespace
}  // namespace tolm::testing
