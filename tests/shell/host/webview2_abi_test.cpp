// Every method the host calls sits at the vtable slot the runtime's ABI
// documents: a miscounted placeholder would call the wrong method, and only
// on a machine with the runtime.
#include "shell/host/webview2_abi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace tolm::shell::wv2 {
namespace {

// GCC's pointer to a virtual member holds 1 + the byte offset of its slot.
template <class M>
std::ptrdiff_t slotOf(M method) {
  // Mirrors the two words of a member pointer: the encoded slot and the adjustment to the object's
  // address.
  struct raw {
    std::ptrdiff_t ptr, adj;
  } r;
  // Stops the build where member pointers have another size, since the copy below would then read
  // the wrong bytes.
  static_assert(sizeof(M) == sizeof(raw));
  // Copied bytewise because the language has no cast from a member pointer to an integer.
  std::memcpy(&r, &method, sizeof r);
  // With 8-byte pointers, slot 3 lies at byte 24 and is held as 25, so (25 - 1) / 8 gives 3 again.
  return (r.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Needs neither the runtime nor an object: only member pointers are taken and nothing is called
// through them. Slots count from 0 and include the three methods of IUnknown, so an interface's
// first method of its own is at 3.
TEST(webView2Abi, slotsAreTheDocumentedOnes) {
  struct tc {
    std::string name;
    // slot is measured from the header's declarations while the table is built; want is the number
    // it must equal.
    std::ptrdiff_t slot, want;
  };
  // A derived interface counts on from its base, which is why controller2's entry, 27, lies past
  // controller's last one here, 25. When the host starts calling another method, add a row for it:
  // a placeholder too many or too few shifts every later slot of that interface, and only methods
  // listed here are checked. The handlers run the other way, with the runtime calling Invoke on an
  // object of the host, so that slot has to match as well.
  const std::vector<tc> cases = {
      {"Environment.CreateCoreWebView2Controller",
       slotOf(&environment::createCoreWebView2Controller), 3},
      {"Controller.put_IsVisible", slotOf(&controller::putIsVisible), 4},
      {"Controller.put_Bounds", slotOf(&controller::putBounds), 6},
      {"Controller.MoveFocus", slotOf(&controller::moveFocus), 12},
      {"Controller.Close", slotOf(&controller::close), 24},
      {"Controller.get_CoreWebView2", slotOf(&controller::getCoreWebView2), 25},
      {"Controller2.put_DefaultBackgroundColor", slotOf(&controller2::putDefaultBackgroundColor),
       27},
      {"WebView.get_Settings", slotOf(&webView::getSettings), 3},
      {"WebView.get_Source", slotOf(&webView::getSource), 4},
      {"WebView.Navigate", slotOf(&webView::navigate), 5},
      {"WebView.NavigateToString", slotOf(&webView::navigateToString), 6},
      {"WebView.add_NavigationStarting", slotOf(&webView::addNavigationStarting), 7},
      {"WebView.add_NavigationCompleted", slotOf(&webView::addNavigationCompleted), 15},
      {"WebView.add_PermissionRequested", slotOf(&webView::addPermissionRequested), 23},
      {"WebView.add_ProcessFailed", slotOf(&webView::addProcessFailed), 25},
      {"WebView.AddScriptToExecuteOnDocumentCreated",
       slotOf(&webView::addScriptToExecuteOnDocumentCreated), 27},
      {"WebView.RemoveScriptToExecuteOnDocumentCreated",
       slotOf(&webView::removeScriptToExecuteOnDocumentCreated), 28},
      {"WebView.ExecuteScript", slotOf(&webView::executeScript), 29},
      {"WebView.PostWebMessageAsJson", slotOf(&webView::postWebMessageAsJson), 32},
      {"WebView.add_WebMessageReceived", slotOf(&webView::addWebMessageReceived), 34},
      {"Settings.put_IsWebMessageEnabled", slotOf(&settings::putIsWebMessageEnabled), 6},
      {"Settings.put_AreDevToolsEnabled", slotOf(&settings::putAreDevToolsEnabled), 12},
      {"Settings.put_AreDefaultContextMenusEnabled",
       slotOf(&settings::putAreDefaultContextMenusEnabled), 14},
      {"Settings.put_AreHostObjectsAllowed", slotOf(&settings::putAreHostObjectsAllowed), 16},
      {"WebMessageReceivedArgs.get_Source", slotOf(&webMessageArgs::getSource), 3},
      {"WebMessageReceivedArgs.get_WebMessageAsJson", slotOf(&webMessageArgs::getWebMessageAsJson),
       4},
      {"NavigationStartingArgs.get_NavigationId", slotOf(&navigationStartingArgs::getNavigationId),
       9},
      {"NavigationCompletedArgs.get_IsSuccess", slotOf(&navigationCompletedArgs::getIsSuccess), 3},
      {"NavigationCompletedArgs.get_WebErrorStatus",
       slotOf(&navigationCompletedArgs::getWebErrorStatus), 4},
      {"ProcessFailedArgs.get_ProcessFailedKind", slotOf(&processFailedArgs::getProcessFailedKind),
       3},
      {"NavigationCompletedArgs.get_NavigationId",
       slotOf(&navigationCompletedArgs::getNavigationId), 5},
      {"PermissionRequestedArgs.get_PermissionKind", slotOf(&permissionArgs::getPermissionKind), 4},
      {"PermissionRequestedArgs.put_State", slotOf(&permissionArgs::putState), 7},
      {"handlers' Invoke", slotOf(&environmentDone::Invoke), 3},
  };
  // EXPECT lets the loop go on, so one run names every misplaced method; the first wrong one
  // within an interface points to where the count slipped.
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.want) << c.name;
}

}  // namespace
}  // namespace tolm::shell::wv2
