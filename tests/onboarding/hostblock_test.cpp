/*
 * Checks the text of the config block written for a server, and that putting it into a config and
 * taking it out again leave the rest of the file alone. All cases work on strings in memory, with
 * one fixed block from `block()`. The parameterized test feeds the output of `insertHostBlock`
 * straight into `removeHostBlock`, so each case covers the placement and its undo together. The
 * last tests give `removeHostBlock` texts put together by hand: no block, two copies, CRLF.
 */
#include "onboarding/hostblock.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tolm::onboarding {
namespace {

// 2024-05-31 12:00 UTC: the same local date in every time zone within 11 hours.
constexpr std::time_t kWhen = 1717156800;

std::string block() {
  return hostBlock("my-server", "203.0.113.10", 2222, "root", "/home/u/.ssh/tolmvps_my-server",
                   kWhen);
}

TEST(HostBlock, IsExactlySevenLines) {
  EXPECT_EQ(block(),
            "# 由 Tolmbay 添加（2024-05-31），删除这一段即可撤销\n"
            "Host my-server\n"
            "    HostName 203.0.113.10\n"
            "    Port 2222\n"
            "    User root\n"
            "    IdentityFile /home/u/.ssh/tolmvps_my-server\n"
            "    IdentitiesOnly yes\n");
}

TEST(IdentityRef, ForwardSlashesAndQuotesForBlanks) {
  // The quotes come from the blank in `A B`; with them ssh reads the path as one word.
  EXPECT_EQ(identityRef("C:\\Users\\A B\\.ssh\\k"), "\"C:/Users/A B/.ssh/k\"");
  EXPECT_EQ(identityRef("/home/u/.ssh/k"), "/home/u/.ssh/k");
  EXPECT_EQ(identityRef("/a\tb"), "\"/a\tb\"");
}

struct insertCase {
  const char* name;
  std::string before;
  std::string after;      // "@" stands for the block with the file's line end
  std::string roundTrip;  // what removing it gives back; "=" for `before`
};

class InsertHostBlock : public ::testing::TestWithParam<insertCase> {};

TEST_P(InsertHostBlock, PlacesTheBlockAndTakesItOutAgain) {
  const insertCase& c = GetParam();
  const bool crlf = c.before.find("\r\n") != std::string::npos;
  const std::string b = crlf ? replaceAll(block(), "\n", "\r\n") : block();
  const std::string want = replaceAll(c.after, "@", b);

  // The block goes in with plain line feeds even for a CRLF file, so the insert itself has to take
  // over the file's line ends.
  const std::string inserted = insertHostBlock(c.before, block());
  EXPECT_EQ(inserted, want);

  auto [removed, found] = removeHostBlock(inserted, block());
  EXPECT_TRUE(found);
  EXPECT_EQ(removed, c.roundTrip == "=" ? c.before : c.roundTrip);
}

// The block must stand in front of the first Host or Match, as ssh keeps the first value it finds
// for an option and a `Host *` above it would win. At the end of a file, removal takes one line
// feed in front of the block along: two blank lines come back as one.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertHostBlock,
    ::testing::Values(
        insertCase{"firstLineIsHost", "Host a\n  User x\n", "@\nHost a\n  User x\n", "="},
        insertCase{"globalOptionsStayInFront", "User admin\n\nHost a\n",
                   "User admin\n\n@\nHost a\n", "="},
        insertCase{"beforeHostStar", "Host *\n  User z\n", "@\nHost *\n  User z\n", "="},
        insertCase{"matchCounts", "Match host x\n  User y\n", "@\nMatch host x\n  User y\n", "="},
        insertCase{"keywordWithEquals", "Port 22\n  host=a\n", "Port 22\n@\n  host=a\n", "="},
        insertCase{"includeStaysInFront", "Include conf.d/*\nHost a\n",
                   "Include conf.d/*\n@\nHost a\n", "="},
        // An earlier block keeps its comment on top of it.
        insertCase{"commentsStayWithTheirHost", "User u\n\n# mine\n# more\nHost a\n",
                   "User u\n\n@\n# mine\n# more\nHost a\n", "="},
        insertCase{"crlfAndBOM", "\xEF\xBB\xBFUser admin\r\nHost a\r\n",
                   "\xEF\xBB\xBFUser admin\r\n@\r\nHost a\r\n", "="},
        insertCase{"bomBeforeFirstHost", "\xEF\xBB\xBFHost a\n", "\xEF\xBB\xBF@\nHost a\n", "="},
        insertCase{"emptyFile", "", "@", "="}, insertCase{"onlyBlankLines", "\n\n", "\n\n@", "\n"},
        insertCase{"globalsEndingWithNewline", "User admin\n", "User admin\n\n@", "="},
        // At the end of a file without a Host line, the line ends before the
        // block cannot be told from the file's own: the round trip keeps one.
        insertCase{"globalsWithoutFinalNewline", "User admin", "User admin\n\n@", "User admin\n"},
        insertCase{"crlfGlobalsWithoutFinalNewline", "A b\r\nUser admin",
                   "A b\r\nUser admin\r\n\r\n@", "A b\r\nUser admin\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoveHostBlock, MissingBlockLeavesTheBytes) {
  const std::string file = "Host a\n  User x\n";
  auto [out, found] = removeHostBlock(file, block());
  EXPECT_FALSE(found);
  EXPECT_EQ(out, file);
}

TEST(RemoveHostBlock, CutsOnlyTheFirstCopy) {
  // The blank line between the copies goes with the first one, so exactly one block is left.
  const std::string file = block() + "\n" + block();
  auto [out, found] = removeHostBlock(file, block());
  EXPECT_TRUE(found);
  EXPECT_EQ(out, block());
}

TEST(RemoveHostBlock, FindsTheBlockWrittenWithCRLF) {
  const std::string b = replaceAll(block(), "\n", "\r\n");
  // The blank line after the block is CRLF too and must go whole, without a stray carriage return.
  auto [out, found] = removeHostBlock("X y\r\n" + b + "\r\nHost a\r\n", block());
  EXPECT_TRUE(found);
  EXPECT_EQ(out, "X y\r\nHost a\r\n");
}

}  // namespace
}  // namespace tolm::onboarding
