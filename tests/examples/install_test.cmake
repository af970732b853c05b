# The example host and the installed package, one check per MODE (cmake -DMODE=... -P):
#   example      the example built in this tree renders the builder's graph (EXAMPLE) and refuses
#                a file that is not a graph
#   readme       the README's listing of the example is the example's source
#   install      `cmake --install BUILD_DIR --prefix PREFIX` installs exactly the package's files
#   library      the installed library: soname, links, no rpath, the 31 exported names
#   header       the installed header compiles on its own as C99
#   cmake        the version file accepts the same major version only; the example builds with
#                find_package(velnorath) against PREFIX and renders
#   pkg-config   the example builds with `pkg-config --cflags --libs velnorath` and renders
#   cleanup      removes PREFIX and WORK
# Every run of the example writes the graph with WRITER and checks the PAM file it writes: the
# 64 x 32 level 0 of a uniform ff 80 40 ff texture, and the version record printed.
cmake_minimum_required(VERSION 3.25)

string(REGEX MATCH "^[0-9]+" MAJOR "${VERSION}")
set(LIBRARY_DIR ${PREFIX}/${LIBDIR})
set(STRICT_C_FLAGS -std=c99 -Wall -Wextra -Werror -pedantic)
set(SANITIZE_FLAGS "")
if(SANITIZE)
  set(SANITIZE_FLAGS -fsanitize=${SANITIZE})
endif()

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# Renders the builder's graph with the example program and checks what it printed and wrote.
function(check_example_renders example work)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  execute_process(COMMAND ${WRITER} ${work}/example.graph COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${example} ${work}/example.graph ${work}/output.pam
                  OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("${example} exited with ${status}:\n${printed}${errors}")
  endif()
  set(expected "velnorath ${VERSION}\noutput 7: 64 x 32, format 0x00, 7 level(s)\n")
  if(NOT printed STREQUAL expected)
    fail("${example} printed\n${printed}instead of\n${expected}")
  endif()
  string(HEX "P7\nWIDTH 64\nHEIGHT 32\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" header)
  string(REPEAT "ff8040ff" 2048 pixels)
  file(READ ${work}/output.pam written HEX)
  if(NOT written STREQUAL "${header}${pixels}")
    fail("${work}/output.pam is not the 64 x 32 image of ff 80 40 ff pixels:\n${written}")
  endif()
endfunction()

# Whether the installed version file accepts a request for `requested`.
function(version_file_accepts requested result)
  set(PACKAGE_FIND_VERSION ${requested})
  string(REGEX MATCH "^[0-9]+" PACKAGE_FIND_VERSION_MAJOR "${requested}")
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
  include(${LIBRARY_DIR}/cmake/velnorath/velnorathConfigVersion.cmake)
  set(${result} ${PACKAGE_VERSION_COMPATIBLE} PARENT_SCOPE)
endfunction()

# The dynamic section of an ELF file, as readelf prints it.
function(read_dynamic_section file result)
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE section COMMAND_ERROR_IS_FATAL ANY)
  set(${result} "${section}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "example")
  check_example_renders(${EXAMPLE} ${WORK}/example)
  execute_process(COMMAND ${EXAMPLE} ${WORK}/example/output.pam ${WORK}/example/again.pam
                  OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 1 OR NOT errors MATCHES "^HandleInit failed: error code [0-9]+\n$" OR EXISTS ${WORK}/example/again.pam)
    fail("a file that is not a graph must fail in HandleInit with status 1, not ${status}:\n${printed}${errors}")
  endif()

elseif(MODE STREQUAL "readme")
  file(READ ${SOURCE_DIR}/README.md readme)
  file(READ ${SOURCE_DIR}/examples/render_graph.c source)
  string(FIND "${readme}" "## Using velnorath from a host\n" section)
  if(section EQUAL -1)
    fail("README.md has no section \"Using velnorath from a host\"")
  endif()
  string(SUBSTRING "${readme}" ${section} -1 readme)
  string(FIND "${readme}" "```c\n" start)
  math(EXPR start "${start} + 5")
  string(SUBSTRING "${readme}" ${start} -1 readme)
  string(FIND "${readme}" "```\n" end)
  string(SUBSTRING "${readme}" 0 ${end} listed)
  if(NOT listed STREQUAL source)
    fail("the C listing under \"Using velnorath from a host\" in README.md differs from examples/render_graph.c")
  endif()

elseif(MODE STREQUAL "install")
  unset(ENV{DESTDIR})
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
  list(SORT installed)
  set(expected
      ${INCLUDEDIR}/velnorath/velnorath.h
      ${LIBDIR}/cmake/velnorath/velnorathConfig.cmake
      ${LIBDIR}/cmake/velnorath/velnorathConfigVersion.cmake
      ${LIBDIR}/cmake/velnorath/velnorathTargets-${CONFIG}.cmake
      ${LIBDIR}/cmake/velnorath/velnorathTargets.cmake
      ${LIBDIR}/libvelnorath.so
      ${LIBDIR}/libvelnorath.so.${MAJOR}
      ${LIBDIR}/libvelnorath.so.${VERSION}
      ${LIBDIR}/pkgconfig/velnorath.pc)
  list(SORT expected)
  if(NOT installed STREQUAL expected)
    fail("installed files differ:\n  installed: ${installed}\n  expected:  ${expected}")
  endif()

elseif(MODE STREQUAL "library")
  # libvelnorath.so -> libvelnorath.so.MAJOR -> libvelnorath.so.MAJOR.MINOR.PATCH, a file.
  foreach(link_and_target "libvelnorath.so;libvelnorath.so.${MAJOR}" "libvelnorath.so.${MAJOR};libvelnorath.so.${VERSION}")
    list(GET link_and_target 0 link)
    list(GET link_and_target 1 target)
    file(READ_SYMLINK ${LIBRARY_DIR}/${link} points_to)
    if(NOT IS_SYMLINK ${LIBRARY_DIR}/${link} OR NOT points_to STREQUAL target)
      fail("${link} must be a link to ${target}")
    endif()
  endforeach()
  set(library ${LIBRARY_DIR}/libvelnorath.so.${VERSION})
  if(IS_SYMLINK ${library})
    fail("${library} must be the library itself")
  endif()
  read_dynamic_section(${library} section)
  if(NOT section MATCHES "\\(SONAME\\)[^\n]*\\[libvelnorath\\.so\\.${MAJOR}\\]")
    fail("the soname of ${library} is not libvelnorath.so.${MAJOR}:\n${section}")
  endif()
  if(section MATCHES "\\((RPATH|RUNPATH)\\)")
    fail("${library} carries a search path:\n${section}")
  endif()
  set(LIBRARY ${library})
  include(${SOURCE_DIR}/tests/api/check_exports.cmake)

elseif(MODE STREQUAL "header")
  execute_process(COMMAND ${C_COMPILER} ${STRICT_C_FLAGS} -fsyntax-only -x c ${PREFIX}/${INCLUDEDIR}/velnorath/velnorath.h
                  COMMAND_ERROR_IS_FATAL ANY)

elseif(MODE STREQUAL "cmake")
  math(EXPR next_major "${MAJOR} + 1")
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+).*" "\\2" minor "${VERSION}")
  math(EXPR next_minor "${minor} + 1")
  set(cases "${MAJOR}=TRUE" "${VERSION}=TRUE" "${MAJOR}.${next_minor}=FALSE" "${next_major}=FALSE")
  if(MAJOR GREATER 0)
    math(EXPR previous_major "${MAJOR} - 1")
    list(APPEND cases "${previous_major}=FALSE")
  endif()
  foreach(case IN LISTS cases)
    string(REPLACE "=" ";" case ${case})
    list(GET case 0 requested)
    list(GET case 1 accepted)
    version_file_accepts(${requested} compatible)
    if(NOT compatible STREQUAL accepted)
      fail("velnorath ${VERSION}: a request for ${requested} must give compatible = ${accepted}, not ${compatible}")
    endif()
  endforeach()

  set(work ${WORK}/cmake)
  file(REMOVE_RECURSE ${work})
  string(JOIN " " c_flags ${SANITIZE_FLAGS} -Wall -Wextra -Werror -pedantic)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${work}/build -G ${GENERATOR}
                          -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${C_COMPILER}
                          "-DCMAKE_C_FLAGS=${c_flags}" -DCMAKE_PREFIX_PATH=${PREFIX}
                          -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS ${work}/build/CMakeCache.txt found REGEX "^velnorath_DIR:")
  if(NOT found STREQUAL "velnorath_DIR:PATH=${LIBRARY_DIR}/cmake/velnorath")
    fail("find_package(velnorath) did not find the package in ${PREFIX}: ${found}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${work}/build OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  read_dynamic_section(${work}/build/render_graph section)
  if(NOT section MATCHES "\\(NEEDED\\)[^\n]*\\[libvelnorath\\.so\\.${MAJOR}\\]")
    fail("the example does not link the library by its soname:\n${section}")
  endif()
  check_example_renders(${work}/build/render_graph ${work}/run)

elseif(MODE STREQUAL "pkg-config")
  set(work ${WORK}/pkg-config)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  set(ENV{PKG_CONFIG_PATH} ${LIBRARY_DIR}/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --modversion velnorath OUTPUT_VARIABLE version
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT version STREQUAL VERSION)
    fail("velnorath.pc gives version ${version}, the build ${VERSION}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs velnorath OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${C_COMPILER} ${STRICT_C_FLAGS} ${SANITIZE_FLAGS} ${SOURCE_DIR}/examples/render_graph.c
                          -o ${work}/render_graph ${flags}
                  COMMAND_ERROR_IS_FATAL ANY)
  # Nothing records where the library is: the loader finds it by the search path.
  set(ENV{LD_LIBRARY_PATH} ${LIBRARY_DIR})
  check_example_renders(${work}/render_graph ${work}/run)

elseif(MODE STREQUAL "cleanup")
  file(REMOVE_RECURSE ${PREFIX} ${WORK})

else()
  fail("unknown MODE '${MODE}'")
endif()
