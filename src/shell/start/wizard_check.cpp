/*
 * Handles a submission in two steps: decodeWizardInput checks the JSON types only, then
 * validateWizard checks the meaning and edits a copy of the current configuration, so settings the
 * wizard does not cover survive. In server mode a non-blank address is enough by itself, and the
 * SSH host and port are checked only without one.
 */
#include "shell/start/wizard_check.h"

#include <boost/url/parse.hpp>
#include <cstdint>
#include <limits>
#include <regex>

#include "base/json.h"
#include "base/text.h"

namespace tolm::shell {
namespace {

bool takeString(const json& obj, const char* key, std::string& field) {
  auto it = obj.find(key);
  // An absent or null key succeeds and leaves the field at its default; false is kept for a wrong
  // type.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  field = it->get<std::string>();
  return true;
}

bool takeInteger(const json& obj, const char* key, long long& field) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    auto n = it->get<std::uint64_t>();
    // Without this test a number above the signed maximum would turn negative in the cast.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return false;
    field = static_cast<long long>(n);
    return true;
  }
  if (!it->is_number_integer()) return false;
  field = it->get<std::int64_t>();
  return true;
}

// An absolute address whose authority names a host.
bool hasHost(std::string_view address) {
  auto u = boost::urls::parse_uri(address);
  return u.has_value() && u->has_authority() && !u->encoded_host().empty();
}

bool validHost(const std::string& host) {
  // Also keeps out anything the SSH client could take for an option.
  static const std::regex pattern(R"(^[A-Za-z0-9_][A-Za-z0-9_.@:\-]{0,127}$)");
  return std::regex_match(host, pattern);
}

}  // namespace

result<wizardInput> decodeWizardInput(std::string_view text) {
  const error invalid("提交的内容无效");
  auto parsed = parseJson(text);
  if (!parsed.ok() || !parsed->is_object()) return invalid;
  const json& obj = *parsed;
  wizardInput in;
  if (!takeString(obj, "mode", in.Mode) || !takeString(obj, "ssh_host", in.SSHHost) ||
      !takeInteger(obj, "remote_port", in.RemotePort) || !takeString(obj, "url", in.URL) ||
      !takeString(obj, "theme", in.Theme)) {
    return invalid;
  }
  return in;
}

result<config> validateWizard(const wizardInput& in, const config& current) {
  config c = current;
  // An unknown theme is not an error; the current one stays.
  if (in.Theme == "dark" || in.Theme == "light" || in.Theme == "system") c.Theme = in.Theme;

  if (in.Mode == "server") {
    c.Mode = "server";
    std::string address(trimSpace(in.URL));
    if (!address.empty()) {
      address = withWebScheme(address);
      if (!hasHost(address)) {
        return error("面板地址格式不对，例如 " + std::string(examplePanelURL));
      }
      // The SSH host and port keep their current values here, even if the submitted ones are
      // invalid.
      c.URL = address;
      return c;
    }
    std::string host(trimSpace(in.SSHHost));
    if (!validHost(host)) {
      return error("请选择或填写 SSH 主机（~/.ssh/config 里的别名，或 user@主机）");
    }
    if (in.RemotePort < 1 || in.RemotePort > 65535) {
      return error("服务器上面板的端口应在 1–65535 之间");
    }
    c.SSHHost = host;
    // The range check above makes this narrowing lossless.
    c.RemotePort = static_cast<int>(in.RemotePort);
    c.URL.clear();
    return c;
  }
  if (in.Mode == "standalone") {
    c.Mode = "standalone";
    c.URL.clear();
    return c;
  }
  return error("请先选择一种运行方式");
}

}  // namespace tolm::shell
