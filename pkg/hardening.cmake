# SPDX-License-Identifier: Zlib
# The hardening flags that dpkg-buildflags gives a Debian package build, for
# every target of a build that cpack packages (the release preset turns this
# on). Debian's helpers pass their own flags, hardening included, and leave it
# off. Only the hardening flags are taken: optimisation and debug information
# stay the build type's, and no path of the build tree goes into the flags.

option(QUORVENDALIS_HARDENING "Compile and link with dpkg-buildflags' hardening flags" OFF)
if(NOT QUORVENDALIS_HARDENING)
  return()
endif()

find_program(QUORVENDALIS_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QUORVENDALIS_DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags (Debian's dpkg-dev) is missing: the build is not hardened")
  return()
endif()

# quorvendalis_buildflags(out KIND) sets out to the list of dpkg-buildflags'
# KIND flags with every hardening feature on, less those kept above.
function(quorvendalis_buildflags out kind)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${QUORVENDALIS_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|f(file|debug|macro)-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

quorvendalis_buildflags(hardening_cppflags CPPFLAGS)
quorvendalis_buildflags(hardening_cxxflags CXXFLAGS)
quorvendalis_buildflags(hardening_ldflags LDFLAGS)
message(STATUS "Hardening flags: ${hardening_cppflags} ${hardening_cxxflags} ${hardening_ldflags}")
add_compile_options(${hardening_cppflags} ${hardening_cxxflags})
add_link_options(${hardening_ldflags})
# The package test then checks that the package is hardened.
set(QUORVENDALIS_HARDENED ON)
