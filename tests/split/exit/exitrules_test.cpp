// The runner's pure rules: the comparison with the expected entries, the
// mismatch mark, ssh's last line, the page hint and ssh's host arguments.
#include <gtest/gtest.h>


#include "split/exit/detect.h"
#include "split/exit/forward.h"
#include "split/exit/hint.h"

namespace tolm::split {
namespace {


// An empty err means the check has to succeed; otherwise err is the entire message, so wording and
// punctuation are part of the expectation.
struct checkCase {
  std::string name;
  std::vector<std::string> ips;
  std::vector<std::string> expected;
  std::string err;
};

void PrintTo(const checkCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckExit : public ::testing::TestWithParam<checkCase> {};

TEST_P(CheckExit, EveryDetectedAddressMustBeAllowed) {
  auto r = checkExit(GetParam().ips, GetParam().expected);
  // Success is folded into an empty string, so one comparison covers both outcomes and err() is
  // read only when the result holds an error.
  EXPECT_EQ(r ? "" : r.err().message, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckExit,
    ::testing::Values(
        checkCase{"NoAddress", {}, {"203.0.113.5"}, "没有检测到出口 IP"},
        checkCase{"ExactAddress", {"203.0.113.5"}, {"203.0.113.5"}, ""},
        checkCase{"InsideANetwork", {"203.0.113.5"}, {"198.51.100.1", "203.0.113.0/24"}, ""},
        checkCase{"IPv6NotCoveredIsNamed",
                  {"203.0.113.5", "2001:db8::5"},
                  {"203.0.113.0/24"},
                  "实际 IP 2001:db8::5 和确认过的（203.0.113.0/24）不一样"},
        checkCase{"IPv6CoveredToo",
                  {"203.0.113.5", "2001:db8::5"},
                  {"203.0.113.0/24", "2001:db8::/48"},
                  ""},
        checkCase{
            "AllRefusedInOrderAndAllEntriesListed",
            {"198.51.100.7", "203.0.113.5", "2001:db8:1::9"},
            {"203.0.113.5", "2001:db8::/48"},
            "实际 IP 198.51.100.7、2001:db8:1::9 和确认过的（203.0.113.5、2001:db8::/48）不一样"},
        checkCase{"MappedFormCountsAsIPv4", {"::ffff:203.0.113.5"}, {"203.0.113.5"}, ""},
        checkCase{"NothingExpected", {"127.0.0.1"}, {}, "实际 IP 127.0.0.1 和确认过的（）不一样"}),
    [](const auto& info) { return info.param.name; });

TEST(MismatchError, KeepsTheMessageAndIsRecognisedThroughWrapping) {
  error m = mismatchError(error("实际 IP 1.2.3.4 和确认过的（5.6.7.8）不一样"));
  EXPECT_EQ(m.message, "实际 IP 1.2.3.4 和确认过的（5.6.7.8）不一样");
  EXPECT_TRUE(m.has(kMismatch));
  EXPECT_TRUE(error::wrap("outer", m).has(kMismatch));
  // The mark is carried apart from the text: a similar message alone must not count as a mismatch.
  EXPECT_FALSE(error("实际 IP 1.2.3.4").has(kMismatch));
}

struct lineCase {
  std::string text;
  std::string last;
};

void PrintTo(const lineCase& c, std::ostream* os) {
  *os << "\"" << c.text << "\"";
}

class LastLine : public ::testing::TestWithParam<lineCase> {};

TEST_P(LastLine, TrimsAndTakesTheTextAfterTheLastBreak) {
  EXPECT_EQ(lastLine(GetParam().text), GetParam().last);
}

// Trailing breaks have to go before the cut: the ssh text ends in several of them, so the part
// after its last break would otherwise be empty. The chosen line loses its outer blanks too, but
// keeps the space inside "b c".
INSTANTIATE_TEST_SUITE_P(
    Cases, LastLine,
    ::testing::Values(lineCase{"", ""}, lineCase{"  \n\t ", ""},
                      lineCase{"  Connection refused  ", "Connection refused"},
                      lineCase{"Warning: added\r\nssh: connect to host x port 22: refused\r\n\n",
                               "ssh: connect to host x port 22: refused"},
                      lineCase{"a\n  b c  \n", "b c"}));

struct hintCase {
  std::string state;
  std::string msg;
  std::string hint;
};

void PrintTo(const hintCase& c, std::ostream* os) {
  *os << c.state;
}

class ExitHint : public ::testing::TestWithParam<hintCase> {};

TEST_P(ExitHint, FixedTextsAndTheMessageOtherwise) {
  exitStatus s;
  s.State = GetParam().state;
  s.Msg = GetParam().msg;
  EXPECT_EQ(exitHint(s), GetParam().hint);
}

// ok drops even a filled message, while mismatch, starting and retry swap theirs for a fixed text,
// which loses details such as the host name or the delay. off and error hand the message on
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitHint,
    ::testing::Values(hintCase{"ok", "ignored", ""}, hintCase{"off", "出口已停用", "出口已停用"},
                      hintCase{
                          "mismatch",
                          "实际 IP 1.2.3.4 和确认过的（5.6.7.8）不一样，已断网；5 分钟后重新核对",
                          "出口 IP 和确认过的不一样，已断网"},
                      hintCase{"starting", "正在连接 tolm-vps-1", "正在连接"},
                      hintCase{"retry", "SSH 连接断开：连接已关闭（3 秒后重连）",
                               "和 VPS 的连接断开了，正在自动重连"},
                      hintCase{"error", "本机端口 18401 被其他程序占用，等待释放",
                               "本机端口 18401 被其他程序占用，等待释放"},
                      hintCase{"", "", ""}));

}  // namespace
}  // namespace tolm::split
