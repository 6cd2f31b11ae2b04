# brox_add_plugin: the one call that builds a plugin library the client's host loads.
#
#   brox_add_plugin(TARGET SHORT_NAME SOURCES source... [DEPS library...]
#                   [SCENARIOS folder] [LABEL label])
#
#   brox_add_plugin(ovq_be_example example SOURCES load_example.cpp example_module.cpp
#                   SCENARIOS ${CMAKE_CURRENT_SOURCE_DIR}/scenarios)
#
# What it makes, from the short name alone (lower-case letters, digits and "-"):
# - the shared library "ovq-be-SHORT_NAME" (.so, .dll) without a "lib" prefix, in the build's
#   bin/ folder beside gux-host;
# - the entry point's name, load_SHORT_NAME with every "-" as "_" (load_example, and
#   load_gux_shutdown for the short name gux-shutdown): the sources must define it with C
#   linkage and BROX_PLUGIN_EXPORT (plugin/plugin_export.h); it is the only symbol exported.
#   A GNU version script (Linux) and a module-definition file (Windows) listing it are
#   generated into the build folder, and everything else is compiled with hidden visibility;
# - the C++ runtime linked in statically (-static-libstdc++ -static-libgcc; -static on
#   Windows), so that the library never depends on the host having the same runtime;
# - the library's own copy of the counting operator new/delete (brox_new_delete's objects),
#   so that the plugin counts its own allocations and never replaces the host's allocator;
# - with tests: the ctest LABEL_exports, which checks that the built library exports exactly the
#   entry point (nm on Linux, objdump -p on Windows, also that the DLL imports only system
#   DLLs), and one ctest LABEL_scenario_NAME per scenario file (*.yaml, *.json) in the
#   SCENARIOS folder, played by `gux-host test` with this library (a golden timeline beside a
#   scenario, NAME.timeline, is compared too). On Windows the scenarios run under Wine like
#   every other test (the toolchain's emulator).
# LABEL defaults to SHORT_NAME; it labels the tests for ctest -L. The variable
# ${TARGET}_ENTRY_SYMBOL holds the entry point's name afterwards, for tests that need it.
# The library links brox_plugin (the framework) and DEPS.

function(brox_plugin_entry_symbol short_name out)
  string(REPLACE "-" "_" entry "load_${short_name}")
  set(${out} ${entry} PARENT_SCOPE)
endfunction()

function(brox_add_plugin target short_name)
  cmake_parse_arguments(ARG "" "SCENARIOS;LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT short_name MATCHES "^[a-z0-9]+(-[a-z0-9]+)*$")
    message(FATAL_ERROR "brox_add_plugin(${target}): the short name '${short_name}' must be "
      "lower-case letters and digits in pieces joined by '-'")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "brox_add_plugin(${target}): SOURCES is empty")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "brox_add_plugin(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(label ${ARG_LABEL})
  if(NOT label)
    set(label ${short_name})
  endif()
  brox_plugin_entry_symbol(${short_name} entry)
  set(${target}_ENTRY_SYMBOL ${entry} PARENT_SCOPE)

  # The export lists, generated from the entry point's name.
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  set(module_definition ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(CONFIGURE OUTPUT ${version_script}
    CONTENT "{\n  global:\n    ${entry};\n  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${module_definition} CONTENT "EXPORTS\n    ${entry}\n")

  set(sources ${ARG_SOURCES} $<TARGET_OBJECTS:brox_new_delete>)
  if(WIN32)
    list(APPEND sources ${module_definition})
  endif()
  add_library(${target} SHARED ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE brox_plugin ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ovq-be-${short_name}
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_link_options(${target} PRIVATE -static)
  else()
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${version_script})
    target_link_options(${target} PRIVATE -Wl,--version-script=${version_script}
      -static-libstdc++ -static-libgcc)
    # Every symbol resolved inside the library, except in clang's sanitizer builds, whose
    # runtime the loading program brings.
    if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()

  if(NOT BROX_BUILD_TESTS)
    return()
  endif()
  if(WIN32)
    add_test(NAME ${label}_exports
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-dll-exports.sh ${CMAKE_OBJDUMP}
        $<TARGET_FILE:${target}> ${entry})
  else()
    add_test(NAME ${label}_exports
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-plugin-exports.sh $<TARGET_FILE:${target}>
        ${entry})
  endif()
  set_tests_properties(${label}_exports PROPERTIES LABELS ${label})

  if(ARG_SCENARIOS)
    get_filename_component(folder ${ARG_SCENARIOS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB scenarios CONFIGURE_DEPENDS ${folder}/*.yaml ${folder}/*.json)
    if(NOT scenarios)
      message(FATAL_ERROR "brox_add_plugin(${target}): no scenario files in ${folder}")
    endif()
    foreach(scenario IN LISTS scenarios)
      get_filename_component(name ${scenario} NAME_WE)
      # gux_host is defined later in the tree; ctest resolves the target when it generates.
      add_test(NAME ${label}_scenario_${name}
        COMMAND gux_host test ${scenario} --plugin $<TARGET_FILE:${target}>)
      set_tests_properties(${label}_scenario_${name} PROPERTIES LABELS ${label} TIMEOUT 120)
    endforeach()
  endif()
endfunction()
