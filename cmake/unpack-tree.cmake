# Makes OUTPUT a copy of the folder SOURCE in which every archive NAME.tar.xz is unpacked into the
# folder that holds it; the archives themselves are not copied. Whatever OUTPUT held before is
# removed first, so that it holds exactly what the archives and loose files hold. STAMP, when
# given, is touched at the end (the build step's output).
#
#   cmake -DSOURCE=<folder> -DOUTPUT=<folder in the build tree> [-DSTAMP=<file>] -P unpack-tree.cmake
#
# The fuzz corpora (fuzz/corpus/) and the conformance suites (testing/data/) are kept in git this
# way and unpacked into the build tree by the build.
cmake_minimum_required(VERSION 3.25)

if(NOT IS_DIRECTORY "${SOURCE}" OR NOT OUTPUT)
  message(FATAL_ERROR "unpack-tree: SOURCE must be a folder and OUTPUT given")
endif()
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
file(GLOB_RECURSE files RELATIVE "${SOURCE}" "${SOURCE}/*")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  if(file MATCHES "\\.tar\\.xz$")
    file(ARCHIVE_EXTRACT INPUT "${SOURCE}/${file}" DESTINATION "${OUTPUT}/${folder}")
  else()
    file(COPY "${SOURCE}/${file}" DESTINATION "${OUTPUT}/${folder}")
  endif()
endforeach()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
