# 32-bit Windows build with mingw-w64 (i686, posix thread model), run under Wine.
#
# Programs and DLLs are linked -static so that they import only system DLLs (KERNEL32,
# msvcrt, ...) and need no compiler runtime DLL beside them. Dependencies that Debian does not
# package for mingw (libyaml) are cross-built into BROX_MINGW_DEPS by
# scripts/build-mingw-deps.sh; only that prefix and the compiler's own sysroot are searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

if(DEFINED ENV{BROX_MINGW_DEPS})
  set(BROX_MINGW_DEPS "$ENV{BROX_MINGW_DEPS}")
else()
  get_filename_component(BROX_MINGW_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/mingw-deps" ABSOLUTE)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 "${BROX_MINGW_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${BROX_MINGW_DEPS}/lib/pkgconfig")

# Test programs run under Wine (scripts/wine-run.sh keeps a private prefix).
get_filename_component(_brox_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_brox_wine_run}")
