# The stand-in panel's tests of the Windows edition, under Wine here. Their
# children are Windows programs: tolmvps.exe itself, and a helper standing in
# for the shell at the other end of ssh.
add_executable(panel_shell_helper shell_windows_helper.cpp)

tolm_test(panel_proc_test SOURCES proc_windows_test.cpp LIBS tolmvps_core LABELS "panel;unit")
add_dependencies(panel_proc_test panel_shell_helper)
target_compile_definitions(panel_proc_test
  PRIVATE TOLM_SHELL_HELPER="$<TARGET_FILE:panel_shell_helper>")

tolm_test(panel_standin_test SOURCES standin_windows_test.cpp LIBS tolm_platform Boost::headers
  nlohmann_json::nlohmann_json LABELS "panel;e2e")
add_dependencies(panel_standin_test tolmvps)
target_compile_definitions(panel_standin_test PRIVATE TOLMVPS_PATH="$<TARGET_FILE:tolmvps>")
