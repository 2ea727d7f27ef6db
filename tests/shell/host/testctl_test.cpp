// The test control socket, driven through a real Unix socket by the client
// the end-to-end tests use.
#include "shell/host/testctl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "fixtures/uictl.h"
#include "webview_fixture.h"

namespace tolm::shell {
namespace {

using ordered = testing::UiControl::json;

// Adds a client on a second thread to the view fixture, because requests can only be answered
// while this thread is inside the view's loop.
class TestControlTest : public WebViewTest {
 protected:
  // Sends each request from a client thread while the loop runs here.
  std::vector<ordered> exchange(const std::vector<ordered>& requests) {
    // Written by the client thread alone and read only after the join, so it needs no lock.
    std::vector<ordered> answers;
    std::thread client([&] {
      testing::UiControl c;
      if (c.connect(socket_, 30s)) {
        for (const auto& req : requests) answers.push_back(c.call(req, 30s));
      } else {
        // A failed connect still falls through to terminate() below, so the loop ends at once
        // instead of running out its bound.
        ADD_FAILURE() << c.error();
      }
      view_->terminate();
    });
    // EXPECT rather than ASSERT: an early return here would destroy a joinable std::thread, which
    // aborts the whole program.
    EXPECT_TRUE(runUntilTerminated());
    client.join();
    return answers;
  }

  std::filesystem::path socket_ = dir_ / "control.sock";
};

TEST_F(TestControlTest, AnswersEachCommand) {
  view_->setHtml(page("window.__answer = 41; tolmReport('loaded');"));
  ASSERT_EQ(waitReports(1).size(), 1u);
  std::thread::id extraOn;
  // The map adds a command of the test's own beside the built-in ones; its handler gets the whole
  // request and its return value is the answer.
  auto ctl = startTestControl(*view_, socket_,
                              {{"visible", [&](const json& req) {
                                  extraOn = std::this_thread::get_id();
                                  return json{{"ok", true}, {"got", req.value("arg", "")}};
                                }}});
  ASSERT_TRUE(ctl) << ctl.err().message;
  EXPECT_EQ(std::filesystem::status(socket_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const auto png = dir_ / "view.png";
  // Answers come back in request order, so answers[i] belongs to the i-th request here. The first
  // script awaits a promise and must yield 41 + 1 = 42.
  const auto answers = exchange({
      {{"cmd", "eval"},
       {"script", "return await new Promise(r => setTimeout(() => r(window.__answer + 1)));"}},
      {{"cmd", "eval"},
       {"script", "return {list: [1, 'два', null], text: document.body ? 'body' : 'none'};"}},
      {{"cmd", "eval"}, {"script", "throw new Error('坏了');"}},
      {{"cmd", "eval"}, {"script", "return undefined;"}},
      {{"cmd", "shot"}, {"path", png.string()}},
      {{"cmd", "visible"}, {"arg", "x"}},
      {{"cmd", "nothing such"}},
      {{"script", "no command"}},
  });
  ASSERT_EQ(answers.size(), 8u);
  EXPECT_EQ(answers[0], (ordered{{"ok", true}, {"value", 42}}));
  // Both sides are parsed again as plain nlohmann::json, whose objects compare without regard to
  // key order.
  EXPECT_EQ(nlohmann::json::parse(answers[1].dump()),
            nlohmann::json::parse(R"({"ok":true,"value":{"list":[1,"два",null],"text":"body"}})"));
  EXPECT_EQ(answers[2]["ok"], false);
  EXPECT_NE(answers[2].value("error", "").find("坏了"), std::string::npos) << answers[2].dump();
  EXPECT_EQ(answers[3], (ordered{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(answers[4], (ordered{{"ok", true}})) << answers[4].dump();
  // The first eight bytes of any PNG file are this fixed signature.
  EXPECT_EQ(testing::readFile(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(answers[5], (ordered{{"ok", true}, {"got", "x"}}));
  // The handler has to run on the loop's thread, not the client's, since handlers may touch the
  // view.
  EXPECT_EQ(extraOn, std::this_thread::get_id());
  EXPECT_EQ(answers[6]["ok"], false);
  EXPECT_EQ(answers[7]["ok"], false);
}

TEST_F(TestControlTest, GoneWithTheControl) {
  {
    // The inner scope ends the control's life, which must take the socket file with it.
    auto ctl = startTestControl(*view_, socket_, {});
    ASSERT_TRUE(ctl) << ctl.err().message;
    EXPECT_TRUE(std::filesystem::exists(socket_));
  }
  EXPECT_FALSE(std::filesystem::exists(socket_));
  testing::UiControl c;
  EXPECT_FALSE(c.connect(socket_, 0ms));
}

TEST_F(TestControlTest, RefusesAPathThatIsNotASocket) {
  // An ordinary file already sits at the path: starting must fail and leave its content as it was.
  ASSERT_TRUE(testing::writeFile(socket_, "keep me"));
  EXPECT_FALSE(startTestControl(*view_, socket_, {}));
  EXPECT_EQ(testing::readFile(socket_), "keep me");
}

}  // namespace
}  // namespace tolm::shell
