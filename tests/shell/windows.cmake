# Tests of the Windows shell, run under Wine; the window tests need the
# virtual display that ./tolm windows starts.
tolm_test(shell_win_webview2_abi_test
  SOURCES host/webview2_abi_test.cpp
  LIBS tolm_base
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

# The start routine without the desktop's flows, run as the program.
add_executable(shellrun WIN32 run/shellrun.cpp $<TARGET_OBJECTS:tolm_resources>)
target_link_libraries(shellrun PRIVATE tolm_shellrun tolm_platform)
tolm_test(shell_win_run_test
  SOURCES run/run_windows_test.cpp
  LIBS tolm_shellrun tolm_platform
  LABELS "shell;gui;e2e")
if(TARGET shell_win_run_test)
  add_dependencies(shell_win_run_test shellrun)
  target_compile_definitions(shell_win_run_test PRIVATE TOLM_SHELLRUN="$<TARGET_FILE:shellrun>")
  # They hold the session's single-instance mutex and look for the first
  # instance's window by class and title: one at a time.
  set(lock_script ${CMAKE_CURRENT_BINARY_DIR}/shell_win_run_test_lock.cmake)
  file(WRITE ${lock_script} "if(shell_win_run_test_TESTS)\n  set_tests_properties(\${shell_win_run_test_TESTS} PROPERTIES RESOURCE_LOCK tolm_instance)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${lock_script})
endif()
