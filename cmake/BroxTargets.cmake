# Helpers for the subsystem folders.
#
# brox_library(NAME SOURCES ... DEPS ...)
#   A static library for one subsystem folder; the repository root is its include root,
#   so headers are included as "binding/property.h".
#
# brox_test(NAME LABEL SOURCES ... DEPS ...)
#   A GoogleTest executable, linked with the counting operator new/delete so that tests can
#   read the allocation counters, and registered with ctest under the subsystem's label.
#
# brox_unpacked_tree(TARGET SOURCE <folder> OUTPUT <folder>)
#   A build step (the target TARGET, part of every build) that makes OUTPUT a copy of SOURCE
#   with every .tar.xz archive in it unpacked in place (cmake/unpack-tree.cmake); it runs again
#   when a file of SOURCE changes, and OUTPUT then holds exactly what SOURCE holds.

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
  # The conformance suites as the build unpacked them (testing/CMakeLists.txt).
  target_compile_definitions(${name} PRIVATE BROX_TESTDATA_DIR="${PROJECT_BINARY_DIR}/testing/data")
  add_dependencies(${name} brox_test_data)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} brox_new_delete GTest::gtest GTest::gtest_main
    GTest::gmock Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 600)
endfunction()

# brox_subsystem(NAME LABEL SOURCES ... TESTS ... DEPS ... TEST_DEPS ...)
#   The static library of one subsystem folder (made only when it has sources) and one test
#   program per test file, named <label>_<file name>, registered under the label.
function(brox_subsystem name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;TESTS;DEPS;TEST_DEPS" ${ARGN})
  if(ARG_SOURCES)
    brox_library(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
    set(lib ${name})
  else()
    set(lib ${ARG_DEPS})
  endif()
  foreach(test IN LISTS ARG_TESTS)
    get_filename_component(stem ${test} NAME_WE)
    brox_test(${ARG_LABEL}_${stem} LABEL ${ARG_LABEL} SOURCES ${test} DEPS ${lib} ${ARG_TEST_DEPS})
  endforeach()
endfunction()

function(brox_unpacked_tree target)
  cmake_parse_arguments(ARG "" "SOURCE;OUTPUT" "" ${ARGN})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${ARG_SOURCE}/*")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${ARG_SOURCE} -DOUTPUT=${ARG_OUTPUT} -DSTAMP=${stamp}
      -P ${PROJECT_SOURCE_DIR}/cmake/unpack-tree.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/unpack-tree.cmake
    COMMENT "Unpacking ${ARG_SOURCE} into ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()
