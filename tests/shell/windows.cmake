# Tests of the Windows shell, run under Wine; the window tests need the
# virtual display that ./tolm windows starts.
tolm_test(shell_win_webview2_abi_test
  SOURCES host/webview2_abi_test.cpp
  LIBS tolm_base
  LABELS "shell;unit")
tolm_test(shell_win_loadfail_test
  SOURCES host/loadfail_windows_test.cpp
  LIBS tolm_webview tolm_ssh
  LABELS "shell;unit")
tolm_test(shell_win_webview2_origin_test
  SOURCES host/webview2_origin_test.cpp
  LIBS tolm_webview
  LABELS "shell;unit")
tolm_test(shell_win_window_test
  SOURCES window/window_windows_test.cpp
  LIBS tolm_window tolm_platform
  LABELS "shell;gui")
tolm_test(shell_win_tray_test
  SOURCES tray/tray_windows_test.cpp $<TARGET_OBJECTS:tolm_resources>
  LIBS tolm_tray tolm_window tolm_platform
  LABELS "shell;gui")
# Their cases show windows and check which one is in front; the virtual display
# has one foreground window for every program on it: one at a time.
tolm_lock(shell_win_window_test tolm_foreground)
tolm_lock(shell_win_tray_test tolm_foreground)
