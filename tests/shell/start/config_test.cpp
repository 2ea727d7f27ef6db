/*
 * Runs the configuration's loading, saving and desktop key lookup against temporary folders and an
 * environment held in a map, so the developer's own settings play no part. Most cases are table
 * rows that give the input and state the result as changes to a default config. The saving tests
 * either compare the file's exact text or read it back through loadConfig, which holds the writer
 * and the reader to one format.
 */
#include "shell/start/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"

namespace tolm::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The lambda owns the moved map, so the lookup stays usable after the argument is gone. A name
// that is not in the map gives an empty string, the same as a variable set to nothing.
envLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

using tolm::testing::readFile;
using tolm::testing::TempDir;
using tolm::testing::writeFile;

// A row names only what matters to it, and the fields left out stay empty or false. A row without
// `file` runs with no desktop.json at all, which differs from `file = ""`, a file of zero bytes:
// the first opens the wizard, the second does not.
struct loadCase {
  const char* name;
  std::optional<std::string> file;  // desktop.json; nullopt: no file
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::function<void(config&)> expect;  // applied to the defaults
  bool wizard = false;
  bool background = false;
};
void PrintTo(const loadCase& c, std::ostream* os) {
  *os << c.name;
}

// For rows whose input must leave the settings untouched, including those where a bad value is
// refused without an error.
const auto kDefaults = [](config&) {};

const loadCase kLoadCases[] = {
    {.name = "no_file_no_options", .expect = kDefaults, .wizard = true},
    {.name = "no_file_mode_server",
     .args = {"-mode", "server"},
     .expect = [](config& c) { c.Mode = "server"; }},
    {.name = "no_file_url",
     .args = {"-url", "192.0.2.10:8443"},
     .expect = [](config& c) { c.URL = "https://192.0.2.10:8443"; }},
    {.name = "scheme_in_capitals_is_a_scheme",
     .args = {"-url", "HTTPS://192.0.2.10:8443"},
     .expect = [](config& c) { c.URL = "HTTPS://192.0.2.10:8443"; }},
    {.name = "no_file_env_url",
     .env = {{"TOLM_URL", "  http://127.0.0.1:9000 "}},
     .expect = [](config& c) { c.URL = "http://127.0.0.1:9000"; }},
    {.name = "blank_env_url_keeps_wizard",
     .env = {{"TOLM_URL", " \t"}},
     .expect = kDefaults,
     .wizard = true},
    {.name = "option_url_beats_env",
     .args = {"-url", "https://a.example"},
     .env = {{"TOLM_URL", "https://b.example"}},
     .expect = [](config& c) { c.URL = "https://a.example"; }},
    {.name = "blank_option_url_falls_back_to_env",
     .args = {"-url", "   "},
     .env = {{"TOLM_URL", "https://b.example"}},
     .expect = [](config& c) { c.URL = "https://b.example"; }},
    {.name = "option_url_replaces_file_url",
     .file = R"({"url":"https://file.example"})",
     .args = {"-url=https://arg.example"},
     .expect = [](config& c) { c.URL = "https://arg.example"; }},
    {.name = "setup_with_url",
     .file = "{}",
     .args = {"-setup", "-url", "http://127.0.0.1:9000"},
     .expect = [](config& c) { c.URL = "http://127.0.0.1:9000"; },
     .wizard = true},
    {.name = "setup_wins_whatever_its_place",
     .args = {"-setup", "-mode", "server"},
     .expect = [](config& c) { c.Mode = "server"; },
     .wizard = true},
    {.name = "setup_false_sets_nothing",
     .file = "{}",
     .args = {"-setup=false"},
     .expect = kDefaults},
    {.name = "mode_capital_ignored",
     .args = {"-mode", "Server"},
     .expect = kDefaults,
     .wizard = true},
    {.name = "mode_trimmed",
     .args = {"-mode", " server\t"},
     .expect = [](config& c) { c.Mode = "server"; }},
    {.name = "mode_last_one_wins",
     .file = R"({"mode":"server"})",
     .args = {"-mode", "server", "--mode=standalone"},
     .expect = kDefaults},
    {.name = "url_http_unchanged",
     .file = "{}",
     .args = {"-url", "http://127.0.0.1:9000"},
     .expect = [](config& c) { c.URL = "http://127.0.0.1:9000"; }},
    {.name = "url_bare_gets_https",
     .file = "{}",
     .args = {"--url", "127.0.0.1:9000"},
     .expect = [](config& c) { c.URL = "https://127.0.0.1:9000"; }},
    {.name = "background",
     .file = "{}",
     .args = {"-background"},
     .expect = kDefaults,
     .background = true},
    {.name = "background_true_form",
     .file = "{}",
     .args = {"--background=TRUE"},
     .expect = kDefaults,
     .background = true},
    {.name = "background_false_form", .file = "{}", .args = {"-background=0"}, .expect = kDefaults},
    {.name = "background_on_first_start_still_opens_wizard",
     .args = {"-background"},
     .expect = kDefaults,
     .wizard = true,
     .background = true},
    {.name = "options_end_at_a_stray_argument",
     .file = "{}",
     .args = {"stray", "-setup"},
     .expect = kDefaults},
    {.name = "options_end_at_double_dash",
     .file = "{}",
     .args = {"-background", "--", "-setup"},
     .expect = kDefaults,
     .background = true},
    {.name = "option_value_may_look_like_an_option",
     .file = "{}",
     .args = {"-url", "-setup"},
     .expect = [](config& c) { c.URL = "https://-setup"; }},
    {.name = "bom",
     .file = "\xEF\xBB\xBF{\"mode\":\"server\",\"ssh_host\":\"box\"}",
     .expect =
         [](config& c) {
           // Both values arrive only if the three-byte UTF-8 mark before the brace is skipped.
           // Otherwise the text would count as malformed and the defaults would stay.
           c.Mode = "server";
           c.SSHHost = "box";
         }},
    {.name = "file_mode_capital_ignored", .file = R"({"mode":"Server"})", .expect = kDefaults},
    {.name = "remote_port_zero_keeps_default",
     .file = R"({"remote_port":0,"local_port":-5})",
     .expect = kDefaults},
    {.name = "file_url_trimmed_and_prefixed",
     .file = R"({"url":" 192.0.2.10:8443 "})",
     .expect = [](config& c) { c.URL = "https://192.0.2.10:8443"; }},
    {.name = "file_url_of_spaces_is_empty", .file = R"({"url":"   "})", .expect = kDefaults},
    {.name = "malformed_keeps_defaults_without_wizard",
     .file = R"({"mode":"server",)",
     .expect = kDefaults},
    {.name = "trailing_garbage_is_malformed",
     .file = R"({"mode":"server"} x)",
     .expect = kDefaults},
    {.name = "empty_file_is_malformed", .file = "", .expect = kDefaults},
    {.name = "not_an_object", .file = R"(["server"])", .expect = kDefaults},
    {.name = "wrong_types_keep_defaults",
     .file = R"({"ssh_host":5,"remote_port":"22","local_port":1.5,"url":7,
                "mode":true,"local_panel_port":null,"theme":["light"]})",
     .expect = kDefaults},
    {.name = "port_beyond_int_keeps_default",
     .file = R"({"remote_port":4294967296,"local_port":18446744073709551615})",
     .expect = kDefaults},
    {.name = "empty_ssh_host_keeps_default", .file = R"({"ssh_host":""})", .expect = kDefaults},
    {.name = "theme_must_be_exact", .file = R"({"theme":"Light"})", .expect = kDefaults},
    {.name = "every_field",
     .file = R"({"ssh_host":"root@192.0.2.7","remote_port":9000,"local_port":20000,
                "url":"","mode":"server","local_panel_port":20100,"theme":"system",
                "extra":{"nested":[1,2]}})",
     .expect =
         [](config& c) {
           // URL is not set here because the file's empty "url" equals the default, and the
           // unknown "extra" key must change nothing. The three ports differ from one another, so
           // a key read into the wrong field shows.
           c.SSHHost = "root@192.0.2.7";
           c.RemotePort = 9000;
           c.LocalPort = 20000;
           c.Mode = "server";
           c.LocalPanelPort = 20100;
           c.Theme = "system";
         }},
};

class loadConfigTable : public ::testing::TestWithParam<loadCase> {};

TEST_P(loadConfigTable, appliesFileThenOptionsThenEnvironment) {
  const loadCase& c = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  if (c.file) {
    ASSERT_TRUE(writeFile(dir.path() / "desktop.json", *c.file));
  }

  loadedConfig got = loadConfig(c.args, envOf(c.env), dir.path());

  config want;
  c.expect(want);
  // A code here would mean that the program ends instead of starting; the usage text then tells
  // which argument was refused.
  EXPECT_FALSE(got.exitCode.has_value()) << got.usage;
  // The JSON texts carry the settings by name, so a mismatch prints which one differs.
  EXPECT_EQ(configJson(got.cfg), configJson(want));
  EXPECT_EQ(got.openWizardFirst, c.wizard);
  EXPECT_EQ(got.startInBackground, c.background);
}

INSTANTIATE_TEST_SUITE_P(cases, loadConfigTable, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be read is treated like a missing one, with defaults and the wizard. A file
// that can be read but not parsed keeps the wizard closed.
TEST(loadConfig, unreadableFileOpensTheWizard) {
  TempDir dir;
  fs::create_directory(dir.path() / "desktop.json");  // a folder cannot be read as a file
  loadedConfig got = loadConfig({}, envOf({}), dir.path());
  EXPECT_TRUE(got.openWizardFirst);
  EXPECT_EQ(got.cfg, config{});
}

struct exitCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  std::string problem;  // expected before the usage; empty for help
};
void PrintTo(const exitCase& c, std::ostream* os) {
  *os << c.name;
}

// Help that was asked for ends with 0, a refused command line with 2. The problem is the part the
// message has to quote: the option's name for "--verbose=1", the value for "-setup=maybe", and the
// whole argument for a malformed one such as "-=x". It is matched as a substring, so "-verbose" is
// also found in "--verbose".
const exitCase kExitCases[] = {
    {"h", {"-h"}, 0, ""},
    {"help", {"-help"}, 0, ""},
    {"double_dash_help", {"--help"}, 0, ""},
    {"help_after_options", {"-setup", "-h"}, 0, ""},
    {"unknown", {"-nope"}, 2, "-nope"},
    {"unknown_after_valid", {"-mode", "server", "--verbose=1"}, 2, "-verbose"},
    {"missing_value", {"-url"}, 2, "-url"},
    {"bad_boolean", {"-setup=maybe"}, 2, "maybe"},
    {"triple_dash", {"---setup"}, 2, "---setup"},
    {"equals_first", {"-=x"}, 2, "-=x"},
};

class exitTable : public ::testing::TestWithParam<exitCase> {};

TEST_P(exitTable, endsWithUsage) {
  const exitCase& c = GetParam();
  TempDir dir;
  loadedConfig got = loadConfig(c.args, envOf({}), dir.path());
  // Stops the test when there is no code, because the next line dereferences the optional.
  ASSERT_TRUE(got.exitCode.has_value());
  EXPECT_EQ(*got.exitCode, c.code);
  EXPECT_THAT(got.usage, HasSubstr("打开设置向导"));
  if (c.problem.empty()) {
    EXPECT_TRUE(got.usage.starts_with("用法：")) << got.usage;
  } else {
    // Only the first line is searched, since the usage below it may name the same option and hide
    // a message that does not. Without a line break, find returns npos and substr takes the whole
    // text.
    std::string firstLine = got.usage.substr(0, got.usage.find('\n'));
    EXPECT_THAT(firstLine, HasSubstr(c.problem));
  }
}

INSTANTIATE_TEST_SUITE_P(cases, exitTable, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct keyCase {
  const char* name;
  std::optional<std::string> value;
  std::string want;
};
void PrintTo(const keyCase& c, std::ostream* os) {
  *os << c.name;
}

// Has to stay above kKeyCases, whose rows are built from it: these objects are initialised from
// top to bottom.
const std::string kKey(64, 'a');
// A key is 64 lower-case hexadecimal digits once the white space around it is removed. Taking one
// character off kKey gives 63 and adding one gives 65, both refused. The last row does both, so
// its length is still 64 and only the "g" is wrong.
const keyCase kKeyCases[] = {
    {"unset", std::nullopt, ""},
    {"valid", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
    {"trimmed", "\t" + kKey + " \n", kKey},
    {"upper_case", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", ""},
    {"too_short", kKey.substr(1), ""},
    {"too_long", kKey + "a", ""},
    {"not_hex", kKey.substr(1) + "g", ""},
};

class desktopKeyTable : public ::testing::TestWithParam<keyCase> {};

TEST_P(desktopKeyTable, takesOnlyAWellFormedKey) {
  const keyCase& c = GetParam();
  std::map<std::string, std::string> env;
  // The unset row leaves the name out of the map. A refused key gives the same empty result as a
  // missing one, so the caller cannot tell them apart.
  if (c.value) env["TOLM_DESKTOP_KEY"] = *c.value;
  EXPECT_EQ(initialDesktopKey(envOf(env)), c.want);
}

INSTANTIATE_TEST_SUITE_P(cases, desktopKeyTable, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The values differ from one another, so two settings swapped on the way show up. A swap made in
// both writing and reading would cancel out in a round trip; the exact text in the next test
// catches that.
config sample() {
  config c;
  c.SSHHost = "ops@192.0.2.9";
  c.RemotePort = 9443;
  c.LocalPort = 19000;
  c.URL = "https://panel.example:8443";
  c.Mode = "server";
  c.LocalPanelPort = 19100;
  c.Theme = "light";
  return c;
}

// Key order, indentation and the final line break are all part of the format. Ports have to be
// written as numbers, because the reader keeps the default for a port given as text.
TEST(saveConfig, writesTheSevenKeysInOrderWithTwoSpaces) {
  TempDir dir;
  ASSERT_TRUE(saveConfig(sample(), dir.path()).ok());
  EXPECT_EQ(readFile(dir.path() / "desktop.json"),
            "{\n"
            "  \"ssh_host\": \"ops@192.0.2.9\",\n"
            "  \"remote_port\": 9443,\n"
            "  \"local_port\": 19000,\n"
            "  \"url\": \"https://panel.example:8443\",\n"
            "  \"mode\": \"server\",\n"
            "  \"local_panel_port\": 19100,\n"
            "  \"theme\": \"light\"\n"
            "}\n");
}

TEST(saveConfig, createsTheFolderAndRoundTrips) {
  TempDir dir;
  // Neither of the two levels exists yet, so creating just the last one would not be enough.
  fs::path folder = dir.path() / "deeper" / "TolmVPS";
  ASSERT_TRUE(saveConfig(sample(), folder).ok());
  loadedConfig got = loadConfig({}, envOf({}), folder);
  EXPECT_EQ(got.cfg, sample());
  // With no options given, it is the saved file that keeps the wizard from opening at the next
  // start.
  EXPECT_FALSE(got.openWizardFirst);
}

TEST(saveConfig, replacesTheOldFile) {
  TempDir dir;
  // The old file holds a mode that the new configuration leaves at its default, and a key that is
  // no setting. Merging instead of replacing would bring back "server" or keep "old".
  ASSERT_TRUE(
      writeFile(dir.path() / "desktop.json", R"({"mode":"server","theme":"light","old":1})"));
  config c;
  c.Theme = "system";
  ASSERT_TRUE(saveConfig(c, dir.path()).ok());
  EXPECT_EQ(loadConfig({}, envOf({}), dir.path()).cfg, c);
  // Loading ignores unknown keys, so a leftover can be seen only in the raw text.
  EXPECT_THAT(readFile(dir.path() / "desktop.json"), ::testing::Not(HasSubstr("old")));
}

TEST(saveConfig, reportsAFolderThatCannotBeMade) {
  TempDir dir;
  // A plain file in the place of a parent folder makes the creation fail whatever rights the user
  // has, which removed write permission would not do for root.
  ASSERT_TRUE(writeFile(dir.path() / "blocker", "a file where the folder should be"));
  status s = saveConfig(sample(), dir.path() / "blocker" / "TolmVPS");
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.err().message, HasSubstr("blocker"));
}

TEST(saveConfig, defaultsToTheDataFolder) {
  TempDir dir;
  // Has to be set before the save, which is given no folder and works it out from this variable.
  // The load below names the TolmVPS folder outright, so the test also fixes where the file lands.
  tolm::testing::ScopedEnv localAppData("LOCALAPPDATA", dir.path().string());
  ASSERT_TRUE(saveConfig(sample()).ok());
  EXPECT_EQ(loadConfig({}, envOf({}), dir.path() / "TolmVPS").cfg, sample());
}

}  // namespace
}  // namespace tolm::shell
