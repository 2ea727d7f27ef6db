# tolm_discover(TARGET LABELS)
# Registers the GoogleTest cases of TARGET with ctest, each with every label.
# gtest_discover_tests flattens a list of labels to its first entry, so the
# labels are set by a script that ctest runs after the discovery.
function(tolm_discover target labels)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES TEST_LIST ${target}_TESTS)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${script}
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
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
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  tolm_discover(${name} "${T_LABELS}")
endfunction()

# tolm_fuzz(NAME SOURCE ... LIBS ... CORPUS dir)
# A libFuzzer target and a short smoke run of it as a test.
function(tolm_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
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
