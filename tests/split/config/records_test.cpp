#include "split/config/records.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace tolm::split {
namespace {

namespace fs = std::filesystem;

class splitFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "splitcfg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

splitConfig fullConfig() {
  splitConfig c;
  c.Exits = {
      {.ID = "0a1b2c3d",
       .Name = "东京",
       .Host = "tokyo",
       .Expect = {"203.0.113.7", "10.1.0.0/16"},
       .Port = 18401,
       .Enabled = true,
       .Landing = "9f8e7d6c",
       .CC = "JP",
       .City = "Tokyo"},
      {.ID = "11111111",
       .Name = "Spare",
       .Host = "spare",
       .Expect = {"2001:db8::1"},
       .Port = 18402},
  };
  c.Landings = {
      {.ID = "9f8e7d6c",
       .Name = "住宅",
       .Addr = "198.51.100.1",
       .Port = 1080,
       .User = "bob",
       .PassEnc = "QUJD",
       .CC = "US",
       .City = "Dallas",
       .IPs = {"198.51.100.9"},
       .Confirmed = {"198.51.100.9"},
       .Checked = 1700000000},
      {.ID = "22222222", .Name = "Bare", .Addr = "proxy.example", .Port = 1},
  };
  c.Bindings = {{"Default", "0a1b2c3d"}, {"Profile 2", "0a1b2c3d"}};
  c.Browsers = {{.ID = "33333333", .Name = "工作", .Exit = "0a1b2c3d"}};
  c.Order = {"Profile 2", "Default"};
  c.Names = {{"Profile 2", "工作"}, {"Default", "我的"}, {"Profile 10", "十"}, {"Ünï", "u"}};
  return c;
}

constexpr const char* kFullText = R"({
  "exits": [
    {
      "id": "0a1b2c3d",
      "name": "东京",
      "host": "tokyo",
      "expect": [
        "203.0.113.7",
        "10.1.0.0/16"
      ],
      "port": 18401,
      "enabled": true,
      "landing": "9f8e7d6c",
      "cc": "JP",
      "city": "Tokyo"
    },
    {
      "id": "11111111",
      "name": "Spare",
      "host": "spare",
      "expect": [
        "2001:db8::1"
      ],
      "port": 18402,
      "enabled": false
    }
  ],
  "landings": [
    {
      "id": "9f8e7d6c",
      "name": "住宅",
      "addr": "198.51.100.1",
      "port": 1080,
      "user": "bob",
      "pass_enc": "QUJD",
      "cc": "US",
      "city": "Dallas",
      "ips": [
        "198.51.100.9"
      ],
      "confirmed": [
        "198.51.100.9"
      ],
      "checked": 1700000000
    },
    {
      "id": "22222222",
      "name": "Bare",
      "addr": "proxy.example",
      "port": 1
    }
  ],
  "bindings": [
    {
      "profile": "Default",
      "exit": "0a1b2c3d"
    },
    {
      "profile": "Profile 2",
      "exit": "0a1b2c3d"
    }
  ],
  "browsers": [
    {
      "id": "33333333",
      "name": "工作",
      "exit": "0a1b2c3d"
    }
  ],
  "order": [
    "Profile 2",
    "Default"
  ],
  "names": {
    "Default": "我的",
    "Profile 10": "十",
    "Profile 2": "工作",
    "Ünï": "u"
  }
})";

TEST(splitJsonTest, WritesKeysInFileOrder) {
  EXPECT_EQ(splitConfigText(fullConfig()), kFullText);
}

TEST(splitJsonTest, EmptyConfigWritesOnlyTheRequiredLists) {
  EXPECT_EQ(splitConfigText(splitConfig{}),
            "{\n  \"exits\": [],\n  \"bindings\": [],\n  \"browsers\": []\n}");
}

TEST(splitJsonTest, ReadsWhatItWrites) {
  auto back = parseSplitConfig(kFullText, "split.json");
  ASSERT_TRUE(back) << back.err().message;
  EXPECT_EQ(*back, fullConfig());
}

struct tolerantCase {
  std::string label;
  std::string text;
  splitConfig want;
};

void PrintTo(const tolerantCase& c, std::ostream* os) {
  *os << c.label;
}

class splitJsonTolerantTest : public testing::TestWithParam<tolerantCase> {};

TEST_P(splitJsonTolerantTest, Reads) {
  auto got = parseSplitConfig(GetParam().text, "split.json");
  ASSERT_TRUE(got) << got.err().message;
  EXPECT_EQ(*got, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, splitJsonTolerantTest,
    testing::Values(
        tolerantCase{"EmptyObject", "{}", {}}, tolerantCase{"NullDocument", "null", {}},
        tolerantCase{
            "NullLists",
            R"({"exits":null,"landings":null,"bindings":null,"browsers":null,"order":null,"names":null})",
            {}},
        tolerantCase{
            "ByteOrderMark", "\xEF\xBB\xBF{\"order\":[\"Default\"]}", {.Order = {"Default"}}},
        tolerantCase{
            "UnknownKeysIgnored",
            R"({"version":3,"exits":[{"id":"a","extra":{"x":[1]},"port":18401}],"more":null})",
            {.Exits = {{.ID = "a", .Port = 18401}}}},
        tolerantCase{"MissingAndNullFields",
                     R"({"exits":[{"id":"a","name":null,"expect":null,"enabled":null}],
                         "landings":[{"id":"b","checked":null,"ips":null}]})",
                     {.Exits = {{.ID = "a"}}, .Landings = {{.ID = "b"}}}},
        tolerantCase{"RecordsAreNotValidated",
                     R"({"exits":[{"id":"NOT HEX","name":"","expect":["bogus"],"port":-5}]})",
                     {.Exits = {{.ID = "NOT HEX", .Expect = {"bogus"}, .Port = -5}}}},
        tolerantCase{"LargeCheckedTime",
                     R"({"landings":[{"checked":9007199254740993}]})",
                     {.Landings = {{.Checked = 9007199254740993}}}}),
    [](const testing::TestParamInfo<tolerantCase>& info) { return info.param.label; });

struct damagedCase {
  std::string label;
  std::string text;
  std::string reason;  // empty: any parser message
};

void PrintTo(const damagedCase& c, std::ostream* os) {
  *os << c.label;
}

class splitJsonDamagedTest : public testing::TestWithParam<damagedCase> {};

TEST_P(splitJsonDamagedTest, GivesTheFormatError) {
  const auto& c = GetParam();
  auto got = parseSplitConfig(c.text, "/data/split.json");
  ASSERT_FALSE(got);
  const std::string prefix = "分流配置 /data/split.json 格式不对：";
  const std::string& msg = got.err().message;
  ASSERT_EQ(msg.substr(0, prefix.size()), prefix) << msg;
  EXPECT_GT(msg.size(), prefix.size()) << "no reason given";
  if (!c.reason.empty()) {
    EXPECT_EQ(msg.substr(prefix.size()), c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, splitJsonDamagedTest,
    testing::Values(
        damagedCase{"EmptyFile", "", ""}, damagedCase{"OnlyByteOrderMark", "\xEF\xBB\xBF", ""},
        damagedCase{"Truncated", R"({"exits":[{"id":"a")", ""},
        damagedCase{"TrailingGarbage", R"({} x)", ""},
        damagedCase{"InvalidUTF8", "{\"order\":[\"\xff\"]}", ""},
        damagedCase{"ListDocument", "[]", "document: want an object"},
        damagedCase{"ExitsNotAList", R"({"exits":{}})", "exits: want a list"},
        damagedCase{"ExitNotAnObject", R"({"exits":[null,"x"]})", "exits[1]: want an object"},
        damagedCase{"PortAsText", R"({"exits":[{"port":"18401"}]})",
                    "exits[0].port: want an integer"},
        damagedCase{"PortFraction", R"({"exits":[{"port":18401.5}]})",
                    "exits[0].port: want an integer"},
        damagedCase{"PortOutOfRange", R"({"exits":[{"port":4294967296}]})",
                    "exits[0].port: want an integer"},
        damagedCase{"EnabledAsText", R"({"exits":[{"enabled":"yes"}]})",
                    "exits[0].enabled: want true or false"},
        damagedCase{"ExpectEntryNumber", R"({"exits":[{"expect":["1.1.1.1",2]}]})",
                    "exits[0].expect[1]: want a string"},
        damagedCase{"CheckedAsText", R"({"landings":[{"checked":"now"}]})",
                    "landings[0].checked: want an integer"},
        damagedCase{"CheckedTooLarge", R"({"landings":[{"checked":18446744073709551615}]})",
                    "landings[0].checked: want an integer"},
        damagedCase{"BindingProfileNumber", R"({"bindings":[{"profile":1}]})",
                    "bindings[0].profile: want a string"},
        damagedCase{"BrowserNameList", R"({"browsers":[{"name":[]}]})",
                    "browsers[0].name: want a string"},
        damagedCase{"OrderNotAList", R"({"order":"Default"})", "order: want a list"},
        damagedCase{"NamesNotAnObject", R"({"names":["x"]})", "names: want an object"},
        damagedCase{"NameNotText", R"({"names":{"Default":3}})",
                    "names[\"Default\"]: want a string"}),
    [](const testing::TestParamInfo<damagedCase>& info) { return info.param.label; });

TEST_F(splitFileTest, MissingFileIsAnEmptyConfig) {
  auto got = loadSplitConfig(dir_ / "split.json");
  ASSERT_TRUE(got) << got.err().message;
  EXPECT_EQ(*got, splitConfig{});
}

TEST_F(splitFileTest, UnreadableFileGivesTheReadError) {
  fs::create_directory(dir_ / "split.json");
  auto got = loadSplitConfig(dir_ / "split.json");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.err().message.find("格式不对"), std::string::npos) << got.err().message;
}

TEST_F(splitFileTest, DamagedFileIsReportedAndLeftAsItIs) {
  fs::path p = write("split.json", "{\"exits\": [");
  auto got = loadSplitConfig(p);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.err().message.rfind("分流配置 " + p.string() + " 格式不对：", 0), 0u)
      << got.err().message;
  EXPECT_EQ(read(p), "{\"exits\": [");
}

TEST_F(splitFileTest, SaveCreatesFoldersAndWritesOwnerOnly) {
  fs::path p = dir_ / "a" / "b" / "split.json";
  ASSERT_TRUE(saveSplitConfig(p, fullConfig()));
  EXPECT_EQ(read(p), kFullText);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = loadSplitConfig(p);
  ASSERT_TRUE(back) << back.err().message;
  EXPECT_EQ(*back, fullConfig());
}

TEST_F(splitFileTest, SaveReplacesTheFileAndLeavesNoTemporary) {
  fs::path p = write("split.json", "old");
  ASSERT_TRUE(saveSplitConfig(p, splitConfig{}));
  EXPECT_EQ(read(p), splitConfigText(splitConfig{}));
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"split.json"});
}

TEST_F(splitFileTest, FailedSaveLeavesTheTargetAlone) {
  // A folder in the file's place cannot be renamed over.
  fs::create_directories(dir_ / "split.json" / "keep");
  EXPECT_FALSE(saveSplitConfig(dir_ / "split.json", fullConfig()));
  EXPECT_TRUE(fs::is_directory(dir_ / "split.json" / "keep"));
  // A file in the folder's place cannot be created over.
  write("file", "x");
  EXPECT_FALSE(saveSplitConfig(dir_ / "file" / "split.json", fullConfig()));
  EXPECT_EQ(read(dir_ / "file"), "x");
}

TEST_F(splitFileTest, PathIsInTheDataFolder) {
  ASSERT_EQ(::setenv("LOCALAPPDATA", dir_.c_str(), 1), 0);
  EXPECT_EQ(splitConfigPath(), dir_ / "TolmVPS" / "split.json");
  ASSERT_TRUE(saveSplitConfig(splitConfigPath(), fullConfig()));
  EXPECT_EQ(read(dir_ / "TolmVPS" / "split.json"), kFullText);
}

TEST(splitConfigTest, NameTestsFoldCase) {
  splitConfig c = fullConfig();
  EXPECT_TRUE(c.exitNameTaken("spare"));
  EXPECT_TRUE(c.exitNameTaken("东京"));
  EXPECT_FALSE(c.exitNameTaken("住宅"));
  EXPECT_TRUE(c.landingNameTaken("BARE"));
  EXPECT_FALSE(c.landingNameTaken("Spare"));
  EXPECT_TRUE(c.browserNameTaken("工作"));
  EXPECT_FALSE(c.browserNameTaken("Bare"));
}

struct usersCase {
  std::string label;
  std::string landing;
  std::map<std::string, std::string> names;
  std::vector<std::string> want;
};

void PrintTo(const usersCase& c, std::ostream* os) {
  *os << c.label;
}

class landingUsersTest : public testing::TestWithParam<usersCase> {};

splitConfig usersConfig() {
  splitConfig c;
  c.Exits = {
      {.ID = "e1", .Landing = "L"}, {.ID = "e2", .Landing = "M"}, {.ID = "e3", .Landing = "L"}};
  c.Bindings = {{"Default", "e3"}, {"Profile 1", "e1"}, {"Profile 2", "e2"}, {"Profile 3", "e1"}};
  c.Browsers = {{.ID = "b1", .Name = "工作", .Exit = "e3"},
                {.ID = "b2", .Name = "游戏", .Exit = "e1"},
                {.ID = "b3", .Name = "Profile 1", .Exit = "e1"}};
  return c;
}

TEST_P(landingUsersTest, ListsProfilesThenBrowsersPerExit) {
  const auto& c = GetParam();
  EXPECT_EQ(usersConfig().landingUsers(c.landing, c.names), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Users, landingUsersTest,
    testing::Values(usersCase{"FolderNamesWithoutDisplayNames",
                              "L",
                              {},
                              {"Profile 1", "Profile 3", "游戏", "Profile 1", "Default", "工作"}},
                    usersCase{"DisplayNamesWhereKnown",
                              "L",
                              {{"Profile 3", "三号"}, {"Default", "我的"}},
                              {"Profile 1", "三号", "游戏", "Profile 1", "我的", "工作"}},
                    usersCase{"OtherLanding", "M", {{"Profile 2", "二号"}}, {"二号"}},
                    usersCase{"Unused", "X", {}, {}}),
    [](const testing::TestParamInfo<usersCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tolm::split
