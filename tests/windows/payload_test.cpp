// The Windows program's payload: its own Windows build of the panel and the
// pages, carried in COFF read-only data.
#include <gtest/gtest.h>

#include <string>

#include "embedded/payload.h"

namespace tolm::embedded {
namespace {

TEST(windowsPayload, carriesTheWindowsPanelAndThePages) {
  auto panel = entry(panelEntry);
  ASSERT_TRUE(panel.has_value());
  EXPECT_EQ(panelEntry, "embedded/tolmvps.exe");
  EXPECT_EQ(panel->substr(0, 2), "MZ") << "a Windows program";
  EXPECT_FALSE(entry("embedded/tolmvps-linux-amd64").has_value()) << "no agent download here";
  auto page = entry(std::string(pagesPrefix) + "status.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("<html"), std::string_view::npos);
  EXPECT_FALSE(entry("no/such").has_value());
}

}  // namespace
}  // namespace tolm::embedded
