# tolm_ns_test(NAME SOURCES ... LIBS ... LABELS ...)
# Like tolm_test, but each test process first enters a private mount and
# network namespace of its own (tests/fixtures/private_namespace.h), so it can
# run a real sshd on loopback and put a throw-away home over the login user's
# home without the machine seeing it. Needs root.
function(tolm_ns_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TOLM_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} tolm_fixtures_nsmain)
  tolm_discover(${name} "${T_LABELS}")
endfunction()
