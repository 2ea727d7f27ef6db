// The add pipeline's pieces that need no server: the undo of the user's files,
// the forwarding target, the answers' JSON and the dialog's argument checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/temp_dir.h"
#include "onboarding/addmgr.h"
#include "onboarding/addundo.h"
#include "onboarding/checks.h"
#include "onboarding/hostblock.h"
#include "onboarding/userfiles.h"

namespace tolm::onboarding {
namespace {

namespace fs = std::filesystem;
using tolm::testing::readFile;
using tolm::testing::TempDir;
using tolm::testing::writeFile;

const std::string kLine = "[127.0.0.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOld";

struct undoCase {
  const char* name;
  std::optional<std::string> config;  // nullopt: no file before
  std::optional<std::string> known;
};

class UndoRestores : public ::testing::TestWithParam<undoCase> {
 protected:
  addPaths paths() const {
    return {dir_.path().string(), (dir_ / "config").string(), (dir_ / "known_hosts").string(),
            (dir_ / "servers.json").string()};
  }
  // Makes the changes the way the pipeline does and records them.
  addUndo change() {
    const addPaths p = paths();
    if (GetParam().config) {
      EXPECT_TRUE(writeFile(p.Config, *GetParam().config));
    }
    if (GetParam().known) {
      EXPECT_TRUE(writeFile(p.KnownHosts, *GetParam().known));
    }
    addUndo u;
    const std::string before = GetParam().config.value_or("");
    u.newConfig = !GetParam().config;
    u.configBefore = before;
    u.block = hostBlock("box", "127.0.0.1", 2222, "root", "/k/tolmvps_box", 0);
    u.configAfter = insertHostBlock(before, u.block);
    EXPECT_TRUE(writeInPlace(p.Config, u.configAfter).ok());
    u.backup = p.Config + ".tolmvps-1.bak";
    EXPECT_TRUE(writeFile(u.backup, before));
    u.newKnownHosts = !GetParam().known;
    u.knownBefore = GetParam().known.value_or("");
    EXPECT_TRUE(appendLine(p.KnownHosts, kLine).ok());
    u.knownLine = kLine;
    u.knownAfter = readFile(p.KnownHosts);
    for (const char* f : {"tolmvps_box", "tolmvps_box.pub"}) {
      EXPECT_TRUE(writeFile(dir_ / f, "key"));
      u.keyFiles.push_back((dir_ / f).string());
    }
    return u;
  }
  void expectAsBefore() {
    const addPaths p = paths();
    for (auto [path, before] :
         {std::pair{p.Config, GetParam().config}, std::pair{p.KnownHosts, GetParam().known}}) {
      if (before) {
        EXPECT_EQ(readFile(path), *before) << path;
      } else {
        EXPECT_FALSE(fs::exists(path)) << path;
      }
    }
    EXPECT_FALSE(fs::exists(dir_ / "tolmvps_box"));
    EXPECT_FALSE(fs::exists(dir_ / "tolmvps_box.pub"));
    EXPECT_FALSE(fs::exists(p.Config + ".tolmvps-1.bak"));
  }
  TempDir dir_{"tolm-undo-"};
};

TEST_P(UndoRestores, ByteForByte) {
  addUndo u = change();
  addUndo::texts t = u.run(paths());
  EXPECT_EQ(t.local,
            "已撤掉这台电脑上的改动：~/.ssh/config 里新加的那一段、known_hosts "
            "里新记的指纹、新生成的密钥。");
  EXPECT_EQ(t.server, "");
  expectAsBefore();
}

// Someone else edited the files meanwhile: only this run's block and line go.
TEST_P(UndoRestores, EditedMeanwhileKeepsTheOtherEdit) {
  addUndo u = change();
  const addPaths p = paths();
  ASSERT_TRUE(writeInPlace(p.Config, u.configAfter + "Host later\n").ok());
  ASSERT_TRUE(appendLine(p.KnownHosts, "later ssh-ed25519 AAAA").ok());
  addUndo::texts t = u.run(paths());
  EXPECT_THAT(t.local, ::testing::StartsWith("已撤掉这台电脑上的改动："));
  EXPECT_THAT(readFile(p.Config), ::testing::Not(::testing::HasSubstr("Host box")));
  EXPECT_THAT(readFile(p.Config), ::testing::HasSubstr("Host later"));
  EXPECT_THAT(readFile(p.KnownHosts), ::testing::Not(::testing::HasSubstr(kLine)));
  EXPECT_THAT(readFile(p.KnownHosts), ::testing::HasSubstr("later ssh-ed25519 AAAA"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UndoRestores,
    ::testing::Values(undoCase{"noFiles", std::nullopt, std::nullopt},
                      undoCase{"lf", "Compression yes\n\nHost a\n  Port 1\n",
                               "a ssh-ed25519 AAAA\n"},
                      undoCase{"crlfBom", "\xEF\xBB\xBFUser x\r\n\r\nHost a\r\n  Port 1\r\n",
                               "a ssh-ed25519 AAAA\r\n"},
                      undoCase{"noFinalNewline", "Compression yes", "a ssh-ed25519 AAAA"},
                      undoCase{"onlyBlankLines", "\n\n", "\n"}, undoCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Undo, NothingRecordedAndFailuresAreNamed) {
  TempDir dir("tolm-undo-");
  addPaths p{dir.path().string(), (dir / "config").string(), (dir / "known_hosts").string(), ""};
  addUndo none;
  EXPECT_EQ(none.run(p).local, "这台电脑上没有留下改动。");

  // A configuration that cannot be read keeps its backup and says where it is.
  addUndo u;
  u.block = "Host box\n";
  u.backup = (dir / "config.bak").string();
  ASSERT_TRUE(writeFile(u.backup, "old"));
  fs::create_directory(p.Config);
  u.remote = remoteAdd{};
  addUndo::texts t = u.run(p);
  EXPECT_THAT(t.local, ::testing::StartsWith("有些改动没能撤掉，请手动删除：~/.ssh/config "
                                             "里新加的那一段（"));
  EXPECT_THAT(t.local, ::testing::HasSubstr("；改之前的备份在 " + u.backup + "）"));
  EXPECT_TRUE(fs::exists(u.backup));
  EXPECT_EQ(t.server, "服务器上没有做任何改动。");

  // Touched on the server without a login left: the key may be left there.
  addUndo r;
  r.remote = remoteAdd{.added = true};
  EXPECT_EQ(r.run(p).server,
            "服务器上 ~/.ssh/authorized_keys 里可能留下了一行带 tolmvps: "
            "的公钥（没有私钥就用不了）。介意的话登录服务器删掉这一行。");
}

TEST(ProbeTarget, HostAndPortOfTheURL) {
  const struct {
    const char* url;
    hostPort want;
  } cases[] = {
      {"https://api.ipify.org", {"api.ipify.org", 443}},
      {"http://example.com/ip", {"example.com", 80}},
      {"https://127.0.0.1:8443/", {"127.0.0.1", 8443}},
      {"https://[::1]:9000/x", {"::1", 9000}},
      {"https://[2001:db8::1]/", {"2001:db8::1", 443}},
      {"https://user@host.example:99?q", {"host.example", 99}},
      {"ftp://files.example", {"files.example", 443}},
      {"not a url", {"not a url", 443}},
      {"https://host:99999/", {"https://host:99999/", 443}},
  };
  for (const auto& c : cases) EXPECT_EQ(urlTarget(c.url), c.want) << c.url;
}

TEST(Forwarding, RefusalTexts) {
  EXPECT_TRUE(saysProhibited("channel 2: open failed: administratively prohibited: open failed"));
  EXPECT_TRUE(saysProhibited("Channel opening failure: channel 1 error (1) open failed"));
  EXPECT_FALSE(saysProhibited("Channel opening failure: channel 1 error (2) connect failed"));
  EXPECT_FALSE(saysProhibited("Connection refused"));
}

TEST(Outcome, JsonLeavesOutEmptyFields) {
  addOutcome o = failedOutcome("坏了");
  o.Steps = freshSteps();
  o.Steps[0].State = "fail";
  o.Steps[1].Note = "普通用户 tom";
  const json j = o;
  EXPECT_EQ(j.dump(), json::parse(R"({"ok":false,"error":"坏了","steps":[
    {"key":"login","title":"登录服务器","state":"fail"},
    {"key":"check","title":"检查服务器","state":"wait","note":"普通用户 tom"},
    {"key":"key","title":"生成这台服务器专用的密钥","state":"wait"},
    {"key":"authorize","title":"把公钥加到服务器","state":"wait"},
    {"key":"config","title":"写入这台电脑的 SSH 配置","state":"wait"},
    {"key":"keylogin","title":"用密钥实测登录","state":"wait"},
    {"key":"forward","title":"实测转发和出口 IP","state":"wait"}]})")
                          .dump());
}

TEST(AsyncServer, BadArgumentsAndUnknownTokens) {
  TempDir dir("tolm-async-");
  addMgr m(addMgr::options{{dir.path().string(), (dir / "config").string(),
                            (dir / "known_hosts").string(), (dir / "servers.json").string()}});
  for (const char* bad : {"{", "[]", "\"x\"", R"({"port":"22"})", R"({"confirmed":1})",
                          R"({"host":5})", R"({"port":1e3})", R"({"port":99999999999})"}) {
    for (const char* action : {"server-probe", "server-add"}) {
      const json a = m.asyncServer(stopSignal(), action, bad);
      EXPECT_EQ(a["result"]["error"], "填写的内容无效") << action << " " << bad;
      EXPECT_EQ(a["result"]["ok"], false);
    }
  }
  json a = m.asyncServer(stopSignal(), "server-add", R"({"token":"abc","confirmed":true})");
  EXPECT_EQ(a["result"]["error"], "等得太久了，请重新点一次「下一步」");
  EXPECT_EQ(a["result"]["steps"], json::array());
  // A probe error comes with its hint; nulls count as missing.
  a = m.asyncServer(stopSignal(), "server-probe", R"({"host":"","port":null})");
  EXPECT_EQ(a["result"]["ok"], false);
  EXPECT_FALSE(a["result"]["error"].get<std::string>().empty());
  EXPECT_TRUE(m.waitIdle(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace tolm::onboarding
