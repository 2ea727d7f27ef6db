#include "ssh/device.h"

#include <algorithm>
#include <system_error>

#include "platform/platform.h"

namespace tolm::ssh {

namespace {

constexpr std::string_view kDevicePrefix = "tolm-vps-";

// "tolm-vps-" followed by one or more ASCII digits.
bool deviceAlias(std::string_view alias) {
  if (!alias.starts_with(kDevicePrefix)) return false;
  std::string_view n = alias.substr(kDevicePrefix.size());
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::filesystem::path deviceSSHConfigPath() {
  return platform::dataDir() / "ssh" / "config";
}

std::vector<std::string> sshHostArgs(const std::string& alias) {
  std::error_code ec;
  auto conf = deviceSSHConfigPath();
  if (deviceAlias(alias) && std::filesystem::exists(conf, ec)) {
    return {"-F", platform::utf8(conf), "--", alias};
  }
  return {"-o", "StrictHostKeyChecking=accept-new", "--", alias};
}

std::vector<ssh::sshHost> allSSHHosts() {
  auto hosts = ssh::loadSSHHosts(deviceSSHConfigPath());
  auto user = ssh::loadSSHHosts(ssh::sshConfigPath());
  hosts.insert(hosts.end(), user.begin(), user.end());
  return hosts;
}

}  // namespace tolm::ssh
