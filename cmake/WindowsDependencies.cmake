# Dependencies of the Windows (mingw-w64) build, as the same targets the Linux build gets from
# pkg-config and Debian's CMake packages: PkgConfig::YAML, RapidJSON::RapidJSON and
# GTest::gtest / gtest_main / gmock.
#
# libyaml is the static library that scripts/build-mingw-deps.sh cross-built into
# BROX_MINGW_DEPS; RapidJSON is header-only and comes from the host's rapidjson-dev through an
# include directory of its own (the host's /usr/include must never reach a mingw command line);
# GoogleTest is built from Debian's sources in /usr/src/googletest.

# Formatting follows the C99 rules of mingw-w64's own printf family (as glibc's do on Linux),
# not msvcrt's: the log lines read the same on both systems.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 BROX_PRINTF_ARCHETYPE=gnu_printf)

find_package(yaml CONFIG REQUIRED HINTS "${BROX_MINGW_DEPS}/cmake")
add_library(PkgConfig::YAML INTERFACE IMPORTED)
target_link_libraries(PkgConfig::YAML INTERFACE yaml)

find_path(BROX_RAPIDJSON_HEADERS rapidjson/document.h PATHS /usr/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(BROX_RAPIDJSON_INCLUDE "${CMAKE_BINARY_DIR}/rapidjson-include")
file(MAKE_DIRECTORY "${BROX_RAPIDJSON_INCLUDE}")
file(CREATE_LINK "${BROX_RAPIDJSON_HEADERS}/rapidjson" "${BROX_RAPIDJSON_INCLUDE}/rapidjson"
  SYMBOLIC)
add_library(RapidJSON::RapidJSON INTERFACE IMPORTED)
set_target_properties(RapidJSON::RapidJSON PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${BROX_RAPIDJSON_INCLUDE}")

find_package(Threads REQUIRED)

# cpp-httplib (gux-host serve): upstream's single header from Debian's source package, which
# scripts/build-mingw-deps.sh puts into BROX_MINGW_DEPS; Winsock and the crypto API it links.
find_path(BROX_HTTPLIB_INCLUDE httplib.h PATHS "${BROX_MINGW_DEPS}/include/httplib"
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(BROX_HTTPLIB_INCLUDE)
  add_library(Brox::Httplib INTERFACE IMPORTED)
  set_target_properties(Brox::Httplib PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${BROX_HTTPLIB_INCLUDE}"
    INTERFACE_COMPILE_DEFINITIONS "_WIN32_WINNT=0x0A00"
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")
endif()

set(BROX_LINUX_REFERENCE_BIN "" CACHE PATH
  "bin folder of a 32-bit Linux build whose gux-host timelines the Windows ones must match")

if(BROX_BUILD_TESTS)
  enable_testing()
  set(BROX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # GoogleTest's own sources are not built with the project's warnings-as-errors.
  get_directory_property(_brox_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory("${BROX_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL
    SYSTEM)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_brox_options}")
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  include(GoogleTest)
endif()
