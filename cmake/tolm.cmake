# tolm_discover(TARGET LABELS)
# Registers the GoogleTest cases of TARGET with ctest, each with every label.
# gtest_discover_tests flattens a list of labels to its first entry, so the
# labels are set by a script that ctest runs after the discovery. No case sees
# the session bus of the desktop it runs on: its keyring and tray are the
# user's. Cases that need a bus start a private one.
function(tolm_discover target labels)
  cmake_parse_arguments(D "" "PREFIX" "" ${ARGN})
  # Listing the cases starts the program once; under Wine on a busy machine
  # that can take longer than the default five seconds.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES TEST_LIST ${target}_TESTS
    TEST_PREFIX "${D_PREFIX}" DISCOVERY_TIMEOUT 60)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${script}
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\"\n    ENVIRONMENT \"DBUS_SESSION_BUS_ADDRESS=disabled:\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# tolm_test(NAME SOURCES ... LIBS ... LABELS ...)
# A GoogleTest binary whose cases are registered with ctest one by one, so that
# `ctest -j` runs them side by side.
function(tolm_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TOLM_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  tolm_discover(${name} "${T_LABELS}")
endfunction()

# tolm_lock(TARGET LOCK ...)
# Runs each case of TARGET while no other case that holds one of the same locks
# runs. The cases are named only by the discovery, so the locks are set by a
# script that ctest runs after it.
function(tolm_lock target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_lock.cmake)
  file(WRITE ${script}
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES RESOURCE_LOCK \"${ARGN}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# tolm_fuzz(NAME SOURCES ... LIBS ... CORPUS dir)
# A fuzz target. In the fuzz build (TOLM_FUZZ, clang) it is a libFuzzer binary
# with a short run as a test; in the ordinary build the same entry point runs
# over the seeds and fixed-seed mutations as NAME_smoke.
function(tolm_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(TOLM_TESTS)
    # The label is the subsystem: the first folder below tests/.
    file(RELATIVE_PATH subsystem ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" subsystem "${subsystem}")
    add_executable(${name}_smoke ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzzsmoke.cpp)
    target_compile_definitions(${name}_smoke PRIVATE TOLM_FUZZ_CORPUS="${F_CORPUS}")
    target_link_libraries(${name}_smoke PRIVATE ${F_LIBS} GTest::gtest_main)
    tolm_discover(${name}_smoke "${subsystem};unit" PREFIX "${name}.")
  endif()
  if(NOT TOLM_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(fuzzers ${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME ${name}
    COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}' && cp -r '${F_CORPUS}/.' '${work}/' && exec '$<TARGET_FILE:${name}>' -runs=20000 -max_total_time=20 -max_len=4096 -timeout=10 '${work}'")
  set_tests_properties(${name} PROPERTIES LABELS "fuzz")
endfunction()
