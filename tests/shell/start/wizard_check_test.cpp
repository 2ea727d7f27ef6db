/*
 * Checks the way from the wizard's submitted text to a new configuration. decodeWizardInput turns
 * JSON into a wizardInput and refuses wrong types; validateWizard then applies that input to the
 * current configuration or returns the message to show. The two are tested apart, so the
 * validation rows build their input directly. Fields that the chosen mode does not use are neither
 * checked nor stored.
 */
#include "shell/start/wizard_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace tolm::shell {
namespace {

// Messages are compared whole, so new wording in the checker needs the same change here.
const char* const kBadAddress = "面板地址格式不对，例如 https://192.0.2.10:8443";
const char* const kBadHost = "请选择或填写 SSH 主机（~/.ssh/config 里的别名，或 user@主机）";
const char* const kBadPort = "服务器上面板的端口应在 1–65535 之间";
const char* const kNoMode = "请先选择一种运行方式";

// The configuration the wizard starts from: a stored address and a host that
// must survive an address save.
config current() {
  // Mode stays at its default, standalone, which is why the theme rows do not set it in their
  // expectations.
  config c;
  c.SSHHost = "old-host";
  c.RemotePort = 8091;
  c.URL = "https://old.example";
  c.Theme = "dark";
  return c;
}

struct wizardCase {
  const char* name;
  wizardInput in;
  std::function<void(config&)> expect;  // applied to current(); unset when it must fail
  std::string message = {};
};
void PrintTo(const wizardCase& c, std::ostream* os) {
  *os << c.name;
}

// In server mode an address that is not blank decides alone. Host and port count only when it is
// blank, and the host is checked first: no host with port 0 reports the host. Ports 0 and 65536
// fall just outside the range. A host starting with a hyphen is refused, since ssh would read it
// as an option.
const wizardCase kCases[] = {
    {"server_address_keeps_ssh_host",
     {.Mode = "server", .SSHHost = "ignored", .RemotePort = 0, .URL = " 192.0.2.10:8443 "},
     [](config& c) {
       // SSHHost and RemotePort are not named because they must remain old-host and 8091. The
       // submitted port 0 causes no error, as it is not used.
       c.Mode = "server";
       c.URL = "https://192.0.2.10:8443";
     }},
    {"server_http_address_unchanged",
     {.Mode = "server", .URL = "http://127.0.0.1:9000/panel"},
     [](config& c) {
       c.Mode = "server";
       c.URL = "http://127.0.0.1:9000/panel";
     }},
    {"server_scheme_in_capitals_not_doubled",
     {.Mode = "server", .URL = "HTTP://127.0.0.1:9000"},
     [](config& c) {
       c.Mode = "server";
       c.URL = "HTTP://127.0.0.1:9000";
     }},
    {"server_ipv6_address",
     {.Mode = "server", .URL = "[2001:db8::1]:8443"},
     [](config& c) {
       c.Mode = "server";
       c.URL = "https://[2001:db8::1]:8443";
     }},
    {"server_address_without_host", {.Mode = "server", .URL = "https://:8443"}, {}, kBadAddress},
    {"server_address_with_space", {.Mode = "server", .URL = "exa mple.com"}, {}, kBadAddress},
    {"server_address_scheme_only", {.Mode = "server", .URL = "http://"}, {}, kBadAddress},
    {"server_host_and_port",
     {.Mode = "server", .SSHHost = "  root@192.0.2.7 ", .RemotePort = 9000, .URL = "  "},
     [](config& c) {
       c.Mode = "server";
       c.SSHHost = "root@192.0.2.7";
       c.RemotePort = 9000;
       c.URL.clear();
     }},
    {"server_host_bounds",
     {.Mode = "server", .SSHHost = "_a:b.c-d@e", .RemotePort = 65535},
     [](config& c) {
       c.Mode = "server";
       c.SSHHost = "_a:b.c-d@e";
       c.RemotePort = 65535;
       c.URL.clear();
     }},
    {"server_port_zero", {.Mode = "server", .SSHHost = "my-vps", .RemotePort = 0}, {}, kBadPort},
    {"server_port_too_big",
     {.Mode = "server", .SSHHost = "my-vps", .RemotePort = 65536},
     {},
     kBadPort},
    {"server_empty_host", {.Mode = "server", .SSHHost = " ", .RemotePort = 8090}, {}, kBadHost},
    {"server_host_checked_before_port", {.Mode = "server", .RemotePort = 0}, {}, kBadHost},
    {"server_host_like_an_option",
     {.Mode = "server", .SSHHost = "-oProxyCommand=x", .RemotePort = 8090},
     {},
     kBadHost},
    {"server_host_with_space",
     {.Mode = "server", .SSHHost = "my vps", .RemotePort = 8090},
     {},
     kBadHost},
    {"server_host_too_long",
     {.Mode = "server", .SSHHost = std::string(129, 'a'), .RemotePort = 8090},
     {},
     kBadHost},
    {"standalone_clears_address",
     {.Mode = "standalone", .SSHHost = "!!", .RemotePort = -1, .URL = "https://x.example"},
     [](config& c) {
       // The host "!!" and port -1 would fail in server mode. Here they are dropped and the stored
       // ones kept.
       c.Mode = "standalone";
       c.URL.clear();
     }},
    {"theme_taken_when_valid",
     {.Mode = "standalone", .Theme = "system"},
     [](config& c) {
       c.URL.clear();
       c.Theme = "system";
     }},
    {"theme_ignored_when_not",
     {.Mode = "standalone", .Theme = "Light"},
     [](config& c) { c.URL.clear(); }},
    {"no_mode", {.Mode = "", .Theme = "light"}, {}, kNoMode},
    {"unknown_mode", {.Mode = "Server", .SSHHost = "my-vps", .RemotePort = 8090}, {}, kNoMode},
};

class validateWizardTable : public ::testing::TestWithParam<wizardCase> {};

TEST_P(validateWizardTable, buildsTheNewConfigurationOrSaysWhatToFix) {
  const wizardCase& c = GetParam();
  result<config> got = validateWizard(c.in, current());
  // An empty std::function tests as false and marks a row that must be refused. The return
  // matters, because calling an empty one throws.
  if (!c.expect) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.err().message, c.message);
    return;
  }
  ASSERT_TRUE(got.ok()) << got.err().message;
  // Starts again from current(), so a field changed without being named in the row's `expect`
  // fails the comparison.
  config want = current();
  c.expect(want);
  EXPECT_EQ(configJson(*got), configJson(want));
}

INSTANTIATE_TEST_SUITE_P(cases, validateWizardTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct decodeCase {
  const char* name;
  std::string text;
  bool ok;
};
void PrintTo(const decodeCase& c, std::ostream* os) {
  *os << c.name;
}

// One wrong type refuses the whole submission, whereas desktop.json keeps the default for that key
// alone. The port 18446744073709551615 is a valid JSON integer, but a plain cast to a signed type
// would make it -1, so it has to be refused before it is narrowed.
const decodeCase kDecodeCases[] = {
    {"all_keys", R"({"mode":"server","ssh_host":"h","remote_port":8090,"url":"u","theme":"light"})",
     true},
    {"missing_and_null_keys", R"({"mode":"standalone","url":null})", true},
    {"unknown_keys", R"({"mode":"standalone","x":[1]})", true},
    {"bom", "\xEF\xBB\xBF{}", true},
    {"not_json", "mode=server", false},
    {"not_an_object", R"(["server"])", false},
    {"port_as_text", R"({"remote_port":"8090"})", false},
    {"port_fraction", R"({"remote_port":8090.5})", false},
    {"port_beyond_range", R"({"remote_port":18446744073709551615})", false},
    {"mode_as_number", R"({"mode":1})", false},
    {"theme_as_object", R"({"theme":{}})", false},
};

class decodeWizardTable : public ::testing::TestWithParam<decodeCase> {};

TEST_P(decodeWizardTable, acceptsOnlyTheExpectedTypes) {
  const decodeCase& c = GetParam();
  result<wizardInput> got = decodeWizardInput(c.text);
  EXPECT_EQ(got.ok(), c.ok);
  if (!got.ok()) {
    EXPECT_EQ(got.err().message, "提交的内容无效");
  }
}

INSTANTIATE_TEST_SUITE_P(cases, decodeWizardTable, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table looks only at success or failure; the distinct values here reveal a key read into the
// wrong field.
TEST(decodeWizardInput, readsEveryField) {
  result<wizardInput> got = decodeWizardInput(
      R"({"mode":"server","ssh_host":"h","remote_port":8090,"url":"u","theme":"light"})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Mode, "server");
  EXPECT_EQ(got->SSHHost, "h");
  EXPECT_EQ(got->RemotePort, 8090);
  EXPECT_EQ(got->URL, "u");
  EXPECT_EQ(got->Theme, "light");
}

}  // namespace
}  // namespace tolm::shell
