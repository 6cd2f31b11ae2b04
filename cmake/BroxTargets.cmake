# Helpers for the subsystem folders.
#
# brox_library(NAME SOURCES ... DEPS ...)
#   A static library for one subsystem folder; the repository root is its include root,
#   so headers are included as "binding/property.h".
#
# brox_test(NAME LABEL SOURCES ... DEPS ...)
#   A GoogleTest executable, linked with the counting operator new/delete so that tests can
#   read the allocation counters, and registered with ctest under the subsystem's label.

function(brox_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

function(brox_test name)
  if(NOT BROX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} brox_new_delete GTest::gtest GTest::gtest_main
    GTest::gmock Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 600)
endfunction()
