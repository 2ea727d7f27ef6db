# The platform tests of the Windows edition. Their children are Windows
# programs: the helper below, standing in for ssh, explorer and the rest.
add_executable(platform_child_helper child_windows_helper.cpp)
target_link_libraries(platform_child_helper PRIVATE tolm_platform shell32)

foreach(part autostart files secrets programs helpers child instance)
  tolm_test(platform_${part}_test SOURCES ${part}_windows_test.cpp LIBS tolm_platform
    LABELS "platform;unit")
  add_dependencies(platform_${part}_test platform_child_helper)
  target_compile_definitions(platform_${part}_test
    PRIVATE TOLM_CHILD_HELPER="$<TARGET_FILE:platform_child_helper>")
endforeach()
target_link_libraries(platform_files_test PRIVATE advapi32)
target_link_libraries(platform_programs_test PRIVATE advapi32)
target_link_libraries(platform_autostart_test PRIVATE advapi32)
target_link_libraries(platform_helpers_test PRIVATE ws2_32)
target_link_libraries(platform_instance_test PRIVATE user32)

# The tests both editions share.
tolm_test(platform_text_test SOURCES text_test.cpp LIBS tolm_platform LABELS "platform;unit")
tolm_test(platform_listener_test SOURCES listener_test.cpp LIBS tolm_platform
  LABELS "platform;unit")

# The instance tests make a window of the first instance's class and title,
# which the program's own tests (tests/windows) look for, and bring it to the
# front, which the window and tray tests (tests/shell) watch: one at a time.
tolm_lock(platform_instance_test tolm_instance tolm_foreground)
