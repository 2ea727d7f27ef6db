// The part of the WebView2 COM interfaces this host calls, declared from the
// runtime's published ABI: no SDK is needed to build. Each interface lists
// its methods in vtable order; slots the host never calls are placeholders
// of the right count, so every used method sits at its documented slot.
//
// Windows only. Included by the host's implementation files alone.
#pragma once

#include <windows.h>
// After windows.h.
#include <unknwn.h>

#include <cstdint>

namespace tolm::shell::wv2 {

// A vtable slot the host does not call. Never invoked, only counted.
#define TOLM_WV2_UNUSED(n) virtual HRESULT STDMETHODCALLTYPE unused##n() = 0

// The runtime's colour: alpha, red, green, blue, one byte each, by value.
struct color {
  // The order is part of the ABI, since the struct is passed by value as four bytes. parseColor()
  // fills it in the same order: "FF0B0D17" gives A=0xFF, R=0x0B, G=0x0D, B=0x17.
  BYTE A, R, G, B;
};

inline constexpr GUID iidEnvironment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
inline constexpr GUID iidController = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
// attach() queries the controller for this one; if the runtime refuses it, the background colour
// is skipped and creation goes on.
inline constexpr GUID iidController2 = {
    0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
inline constexpr GUID iidWebView = {
    0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};

// Handlers the host implements; the runtime calls Invoke (slot 3).
inline constexpr GUID iidEnvironmentDone = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
// A handler answers QueryInterface for IUnknown and its own id alone, so an id paired with the
// wrong interface in makeHandler() would get E_NOINTERFACE.
inline constexpr GUID iidControllerDone = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
inline constexpr GUID iidExecuteScriptDone = {
    0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
inline constexpr GUID iidAddScriptDone = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
inline constexpr GUID iidWebMessageReceived = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
inline constexpr GUID iidNavigationStarting = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
inline constexpr GUID iidNavigationCompleted = {
    0xD33A35BF, 0x1C49, 0x4F98, {0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C}};
inline constexpr GUID iidPermissionRequested = {
    0x15E1C6A3, 0xC72A, 0x4DF3, {0x91, 0xD7, 0xD0, 0x97, 0xFB, 0xEC, 0x6B, 0xFD}};
inline constexpr GUID iidProcessFailed = {
    0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};

// COREWEBVIEW2_WEB_ERROR_STATUS: why a navigation failed.
inline constexpr int webErrorOperationCanceled = 14;
// COREWEBVIEW2_PROCESS_FAILED_KIND values the host acts on.
inline constexpr int browserProcessExited = 0;
// The control outlives this one, so comeBack() loads the page into the same view;
// browserProcessExited instead sets `remake` and runs attach() again.
inline constexpr int renderProcessExited = 1;
// Handled like an exit although the process may still be running: pending calls lose their answer,
// waiting evaluations are dropped and the page is loaded again.
inline constexpr int renderProcessUnresponsive = 2;

// Permission kinds and states the host reads or sets.
inline constexpr int permissionNotifications = 4;
// Granted on the kind alone, whereas notifications also need the requesting origin to equal
// `notifying`.
inline constexpr int permissionClipboardRead = 6;
inline constexpr int permissionAllow = 1;
// Why the controller moves focus: the program asked.
inline constexpr int focusProgrammatic = 0;

// The number in a placeholder is its vtable slot. IUnknown takes 0 to 2, so an interface's own
// methods start at 3; here 3 to 5 are placeholders and putIsWebMessageEnabled lands on 6. Removing
// or reordering a line would make later calls reach a different method.
struct settings : IUnknown {
  TOLM_WV2_UNUSED(3);  // get_IsScriptEnabled
  TOLM_WV2_UNUSED(4);  // put_IsScriptEnabled
  TOLM_WV2_UNUSED(5);  // get_IsWebMessageEnabled
  // Must stay on for the page bridge: its calls arrive as web messages, and with this off
  // onMessage() would not run.
  virtual HRESULT STDMETHODCALLTYPE putIsWebMessageEnabled(BOOL on) = 0;
  TOLM_WV2_UNUSED(7);   // get_AreDefaultScriptDialogsEnabled
  TOLM_WV2_UNUSED(8);   // put_AreDefaultScriptDialogsEnabled
  TOLM_WV2_UNUSED(9);   // get_IsStatusBarEnabled
  TOLM_WV2_UNUSED(10);  // put_IsStatusBarEnabled
  TOLM_WV2_UNUSED(11);  // get_AreDevToolsEnabled
  virtual HRESULT STDMETHODCALLTYPE putAreDevToolsEnabled(BOOL on) = 0;
  TOLM_WV2_UNUSED(13);  // get_AreDefaultContextMenusEnabled
  virtual HRESULT STDMETHODCALLTYPE putAreDefaultContextMenusEnabled(BOOL on) = 0;
  TOLM_WV2_UNUSED(15);  // get_AreHostObjectsAllowed
  virtual HRESULT STDMETHODCALLTYPE putAreHostObjectsAllowed(BOOL on) = 0;
};

// Both strings are allocated by the runtime and owned by the caller; takeCoString() copies and
// frees them.
struct webMessageArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE getSource(LPWSTR* uri) = 0;
  // The bridge posts already encoded text, so this yields a JSON string holding JSON, and
  // onMessage() parses twice: first to the text, then to the envelope with id, name and args.
  virtual HRESULT STDMETHODCALLTYPE getWebMessageAsJson(LPWSTR* json) = 0;
};

struct navigationStartingArgs : IUnknown {
  TOLM_WV2_UNUSED(3);  // get_Uri
  TOLM_WV2_UNUSED(4);  // get_IsUserInitiated
  TOLM_WV2_UNUSED(5);  // get_IsRedirected
  TOLM_WV2_UNUSED(6);  // get_RequestHeaders
  TOLM_WV2_UNUSED(7);  // get_Cancel
  TOLM_WV2_UNUSED(8);  // put_Cancel
  virtual HRESULT STDMETHODCALLTYPE getNavigationId(UINT64* id) = 0;
};

struct navigationCompletedArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE getIsSuccess(BOOL* ok) = 0;
  // Read when getIsSuccess gave FALSE. webErrorFailure() turns it into a reason, and an empty
  // reason means onFailed is not called.
  virtual HRESULT STDMETHODCALLTYPE getWebErrorStatus(int* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE getNavigationId(UINT64* id) = 0;
};

struct processFailedArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE getProcessFailedKind(int* kind) = 0;
};

struct permissionArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE getUri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE getPermissionKind(int* kind) = 0;
  TOLM_WV2_UNUSED(5);  // get_IsUserInitiated
  TOLM_WV2_UNUSED(6);  // get_State
  // The host calls this just to allow; for a request it does not grant it sets nothing, which
  // leaves the runtime's default handling in place.
  virtual HRESULT STDMETHODCALLTYPE putState(int state) = 0;
};

// Declared ahead because the handlers name it and its own methods take the handlers. Inside wv2
// this is the COM interface, not the host class tolm::shell::webView.
struct webView;
// The handler template deduces its argument list from &Iface::Invoke, so a handler interface must
// declare exactly one Invoke, without overloads.
struct webMessageHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(webView* sender, webMessageArgs* args) = 0;
};
struct navigationStartingHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(webView* sender, navigationStartingArgs* args) = 0;
};
struct navigationCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(webView* sender, navigationCompletedArgs* args) = 0;
};
struct permissionHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(webView* sender, permissionArgs* args) = 0;
};
struct processFailedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(webView* sender, processFailedArgs* args) = 0;
};
// The id comes back asynchronously. If installScripts() ran again meanwhile, say version 1 answers
// when scriptVersion is 2, the handler removes that script at once instead of storing its id.
struct addScriptDone : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};
struct executeScriptDone : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR resultJson) = 0;
};

// An event subscription's cookie.
struct eventToken {
  // attach() reuses one token for its subscriptions, each overwriting the last; the host never
  // unsubscribes, so the values are not kept.
  std::int64_t value;
};

// Used slots: 3 to 7, 15, 23, 25, 27 to 29, 32 and 34. The list can end at the last method called,
// because calls index from the front and the host never implements this interface.
struct webView : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE getSettings(settings** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE getSource(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE navigate(LPCWSTR uri) = 0;
  // Such a document has no address to return to, so setHtml() clears `asked` before calling this.
  virtual HRESULT STDMETHODCALLTYPE navigateToString(LPCWSTR html) = 0;
  // The caller may release its own reference right after subscribing, as attach() does; the
  // runtime holds one for as long as it needs the handler.
  virtual HRESULT STDMETHODCALLTYPE addNavigationStarting(navigationStartingHandler* h,
                                                          eventToken* token) = 0;
  TOLM_WV2_UNUSED(8);   // remove_NavigationStarting
  TOLM_WV2_UNUSED(9);   // add_ContentLoading
  TOLM_WV2_UNUSED(10);  // remove_ContentLoading
  TOLM_WV2_UNUSED(11);  // add_SourceChanged
  TOLM_WV2_UNUSED(12);  // remove_SourceChanged
  TOLM_WV2_UNUSED(13);  // add_HistoryChanged
  TOLM_WV2_UNUSED(14);  // remove_HistoryChanged
  virtual HRESULT STDMETHODCALLTYPE addNavigationCompleted(navigationCompletedHandler* h,
                                                           eventToken* token) = 0;
  TOLM_WV2_UNUSED(16);  // remove_NavigationCompleted
  TOLM_WV2_UNUSED(17);  // add_FrameNavigationStarting
  TOLM_WV2_UNUSED(18);  // remove_FrameNavigationStarting
  TOLM_WV2_UNUSED(19);  // add_FrameNavigationCompleted
  TOLM_WV2_UNUSED(20);  // remove_FrameNavigationCompleted
  TOLM_WV2_UNUSED(21);  // add_ScriptDialogOpening
  TOLM_WV2_UNUSED(22);  // remove_ScriptDialogOpening
  virtual HRESULT STDMETHODCALLTYPE addPermissionRequested(permissionHandler* h,
                                                           eventToken* token) = 0;
  TOLM_WV2_UNUSED(24);  // remove_PermissionRequested
  virtual HRESULT STDMETHODCALLTYPE addProcessFailed(processFailedHandler* h,
                                                     eventToken* token) = 0;
  TOLM_WV2_UNUSED(26);  // remove_ProcessFailed
  virtual HRESULT STDMETHODCALLTYPE addScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                        addScriptDone* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE removeScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // Runs in whatever document is current, which is why eval() queues scripts while a requested
  // load is under way.
  virtual HRESULT STDMETHODCALLTYPE executeScript(LPCWSTR script, executeScriptDone* done) = 0;
  TOLM_WV2_UNUSED(30);  // CapturePreview
  TOLM_WV2_UNUSED(31);  // Reload
  // The page receives the parsed value as e.data and matches it by id: {"id":7,"ok":true} settles
  // pending[7].
  virtual HRESULT STDMETHODCALLTYPE postWebMessageAsJson(LPCWSTR json) = 0;
  TOLM_WV2_UNUSED(33);  // PostWebMessageAsString
  virtual HRESULT STDMETHODCALLTYPE addWebMessageReceived(webMessageHandler* h,
                                                          eventToken* token) = 0;
};

struct controller : IUnknown {
  TOLM_WV2_UNUSED(3);  // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE putIsVisible(BOOL visible) = 0;
  TOLM_WV2_UNUSED(5);  // get_Bounds
  // Relative to the parent's client area, so fitControl() can pass the GetClientRect() result
  // unchanged.
  virtual HRESULT STDMETHODCALLTYPE putBounds(RECT bounds) = 0;
  TOLM_WV2_UNUSED(7);   // get_ZoomFactor
  TOLM_WV2_UNUSED(8);   // put_ZoomFactor
  TOLM_WV2_UNUSED(9);   // add_ZoomFactorChanged
  TOLM_WV2_UNUSED(10);  // remove_ZoomFactorChanged
  TOLM_WV2_UNUSED(11);  // SetBoundsAndZoomFactor
  virtual HRESULT STDMETHODCALLTYPE moveFocus(int reason) = 0;
  TOLM_WV2_UNUSED(13);  // add_MoveFocusRequested
  TOLM_WV2_UNUSED(14);  // remove_MoveFocusRequested
  TOLM_WV2_UNUSED(15);  // add_GotFocus
  TOLM_WV2_UNUSED(16);  // remove_GotFocus
  TOLM_WV2_UNUSED(17);  // add_LostFocus
  TOLM_WV2_UNUSED(18);  // remove_LostFocus
  TOLM_WV2_UNUSED(19);  // add_AcceleratorKeyPressed
  TOLM_WV2_UNUSED(20);  // remove_AcceleratorKeyPressed
  TOLM_WV2_UNUSED(21);  // get_ParentWindow
  TOLM_WV2_UNUSED(22);  // put_ParentWindow
  TOLM_WV2_UNUSED(23);  // NotifyParentWindowPositionChanged
  // releaseView() calls this before dropping its references; releasing alone does not shut the
  // control down.
  virtual HRESULT STDMETHODCALLTYPE close() = 0;
  virtual HRESULT STDMETHODCALLTYPE getCoreWebView2(webView** out) = 0;
};

// Single inheritance continues the base's vtable: controller ends at slot 25, so numbering resumes
// at 26. Adding a method to controller would shift the slots here.
struct controller2 : controller {
  TOLM_WV2_UNUSED(26);  // get_DefaultBackgroundColor
  virtual HRESULT STDMETHODCALLTYPE putDefaultBackgroundColor(color c) = 0;
};

// `created` is borrowed for the call: attach()'s handler takes its own reference to keep it, or
// closes it when the wait has already ended.
struct controllerDone : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, controller* created) = 0;
};

struct environment : IUnknown {
  // Success means the outcome comes later through `done`; on a failed return attach() records the
  // error itself, so that its message pump stops waiting.
  virtual HRESULT STDMETHODCALLTYPE createCoreWebView2Controller(HWND parent,
                                                                 controllerDone* done) = 0;
};

struct environmentDone : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, environment* created) = 0;
};

#undef TOLM_WV2_UNUSED

}  // namespace tolm::shell::wv2
