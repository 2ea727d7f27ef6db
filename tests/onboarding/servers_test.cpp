// The records file and in-place writes of the user's files.
#include "onboarding/servers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json.h"
#include "fixtures/temp_dir.h"
#include "onboarding/userfiles.h"

namespace tolm::onboarding {
namespace {

namespace fs = std::filesystem;
using tolm::testing::readFile;
using tolm::testing::TempDir;
using tolm::testing::writeFile;

// The mask drops the file type and keeps the permission and special bits. A failed stat gives 0,
// which matches none of the modes expected below.
unsigned mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Records, PutReplacesByAliasIgnoringCaseAndOmitsEmptyFields) {
  TempDir dir("tolm-records-");
  const std::string path = (dir / "sub" / "servers.json").string();
  EXPECT_TRUE(loadAdded(path).empty());

  // The empty fields of this record must be missing from the JSON checked below, while the other
  // record fills its own, such as "JP".
  addedServer a{"web", "Web", "203.0.113.10", 22, "root", "", {}, "", "", 100};
  addedServer b{"db",    "DB", "203.0.113.11", 2222, "admin", "/k", {"203.0.113.11"}, "JP",
                "Tokyo", 200};
  ASSERT_TRUE(putAdded(path, a).ok());
  ASSERT_TRUE(putAdded(path, b).ok());
  // Only the case of the alias and the name differ, so the put must take the first record's place
  // instead of adding a third after "db".
  addedServer a2 = a;
  a2.Alias = "WEB";
  a2.Name = "Web 2";
  ASSERT_TRUE(putAdded(path, a2).ok());

  EXPECT_EQ(loadAdded(path), (std::vector<addedServer>{a2, b}));
  EXPECT_EQ(findAdded(path, "web"), a2);
  EXPECT_EQ(findAdded(path, "nope"), std::nullopt);
  EXPECT_EQ(mode(path), 0644u);
  EXPECT_EQ(mode(dir / "sub"), 0755u);

  const json j = json::parse(readFile(path));
  // The whole string is compared, so the order of the keys counts too.
  EXPECT_EQ(
      j[0].dump(),
      R"({"alias":"WEB","name":"Web 2","host":"203.0.113.10","port":22,"user":"root","added":100})");
  EXPECT_EQ(j[1]["cc"], "JP");
  EXPECT_NE(readFile(path).find("\n  {"), std::string::npos);  // two-space indent
}

TEST(Records, BrokenFileReadsAsEmpty) {
  TempDir dir("tolm-records-");
  for (std::string text : {"{not json", "{\"a\":1}", "\xEF\xBB\xBF[]"}) {
    ASSERT_TRUE(writeFile(dir / "servers.json", text));
    EXPECT_TRUE(loadAdded((dir / "servers.json").string()).empty()) << text;
  }
  // A value of the wrong type costs only its field: the record stays and the port falls back to
  // 22. The byte order mark is skipped.
  ASSERT_TRUE(writeFile(dir / "servers.json", "\xEF\xBB\xBF[{\"alias\":\"x\",\"port\":\"bad\"}]"));
  std::vector<addedServer> l = loadAdded((dir / "servers.json").string());
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Alias, "x");
  EXPECT_EQ(l[0].Port, 22);
}

TEST(WriteInPlace, KeepsTheFilesIdentityAndMakesNewFilesPrivate) {
  TempDir dir("tolm-inplace-");
  const fs::path p = dir / "config";
  // Eleven bytes are replaced by three, so a write that did not truncate would leave a tail. Mode
  // 0640 differs from the 0600 of new files.
  ASSERT_TRUE(writeFile(p, "old old old", 0640));
  // A second name for the same inode: replacing the file by a rename would leave the old text
  // here.
  fs::create_hard_link(p, dir / "link");
  const ino_t before = inode(p);
  ASSERT_TRUE(writeInPlace(p.string(), "new").ok());
  EXPECT_EQ(inode(p), before);
  EXPECT_EQ(mode(p), 0640u);
  EXPECT_EQ(readFile(dir / "link"), "new");

  ASSERT_TRUE(writeInPlace((dir / "fresh").string(), "x").ok());
  EXPECT_EQ(mode(dir / "fresh"), 0600u);
  EXPECT_FALSE(writeInPlace((dir / "no" / "such").string(), "x").ok());
}

TEST(AppendAndRemoveLine, LineEndsAndFirstMatchOnly) {
  TempDir dir("tolm-lines-");
  const fs::path p = dir / "known_hosts";
  ASSERT_TRUE(appendLine(p.string(), "a 1").ok());
  EXPECT_EQ(mode(p), 0600u);
  EXPECT_EQ(readFile(p), "a 1\n");

  // The last line has no line end, so the append must supply one first, or "y" and "b 2" would
  // join.
  ASSERT_TRUE(writeFile(p, "x\r\nb 2\r\ny"));
  ASSERT_TRUE(appendLine(p.string(), "b 2").ok());
  EXPECT_EQ(readFile(p), "x\r\nb 2\r\ny\nb 2\n");
  // The match ignores the carriage return, and the whole "b 2\r\n" goes; the later "b 2" stays
  // until the next call.
  ASSERT_TRUE(removeLine(p.string(), "b 2").ok());
  EXPECT_EQ(readFile(p), "x\r\ny\nb 2\n");
  ASSERT_TRUE(removeLine(p.string(), "b 2").ok());
  EXPECT_EQ(readFile(p), "x\r\ny\n");
  // A line that is not there counts as success, a missing file does not.
  ASSERT_TRUE(removeLine(p.string(), "zzz").ok());
  EXPECT_EQ(readFile(p), "x\r\ny\n");
  EXPECT_FALSE(removeLine((dir / "missing").string(), "x").ok());
}

}  // namespace
}  // namespace tolm::onboarding
