# What a sysop gets: `cmake --install build` (under /usr/local unless
# --prefix says otherwise) and `cpack -G DEB` in the build directory, plus the
# loopback listener that tools/telnet.sh serves the door through, and the
# tests of all three. The package installs under /usr.
#
# Included from the top CMakeLists.txt once every program target exists, so
# that programs built only in some trees (lqwall) are found by name.

include(GNUInstallDirs)

# The package carries the door's own version, as its banner shows it.
file(GLOB_RECURSE _lquip_version_sources ${CMAKE_SOURCE_DIR}/src/*.cpp)
foreach(_source ${_lquip_version_sources})
  file(STRINGS ${_source} _line REGEX "^const char version\\[\\] = \"[0-9.]+\";")
  if(_line)
    string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" LQUIP_VERSION "${_line}")
    break()
  endif()
endforeach()
if(NOT LQUIP_VERSION)
  message(FATAL_ERROR "The door's version string was not found under src/")
endif()

add_executable(lqlisten ${CMAKE_SOURCE_DIR}/tools/lqlisten.cpp)

# --- Programs -----------------------------------------------------------
install(TARGETS lquip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET lqwall)
  install(TARGETS lqwall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The launcher a service manager runs for each telnet connection; it finds
# the door in ../bin beside it.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/lquip-inetd DESTINATION ${CMAKE_INSTALL_SBINDIR})

# --- Manual pages, compressed as Debian ships them ------------------------
set(LQUIP_MAN_PAGES man/lquip.1 man/lquip.cfg.5 man/lquip-league.5 man/lquip-inetd.8)
if(TARGET lqwall AND EXISTS ${CMAKE_SOURCE_DIR}/man/lqwall.1)
  list(APPEND LQUIP_MAN_PAGES man/lqwall.1)
endif()
find_program(LQUIP_GZIP gzip)
set(_man_outputs)
foreach(_page ${LQUIP_MAN_PAGES})
  get_filename_component(_name ${_page} NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" _section ${_name})
  if(LQUIP_GZIP)
    set(_out ${CMAKE_BINARY_DIR}/man/${_name}.gz)
    # -n keeps the time and name out of the file, so a rebuilt package is
    # the same bytes.
    add_custom_command(
      OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${_page} ${CMAKE_BINARY_DIR}/man/${_name}
      COMMAND ${LQUIP_GZIP} -9nf ${CMAKE_BINARY_DIR}/man/${_name}
      DEPENDS ${CMAKE_SOURCE_DIR}/${_page}
      COMMENT "Compressing manual page ${_name}")
  else()
    set(_out ${CMAKE_BINARY_DIR}/man/${_name})
    configure_file(${CMAKE_SOURCE_DIR}/${_page} ${_out} COPYONLY)
  endif()
  list(APPEND _man_outputs ${_out})
  install(FILES ${_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${_man_outputs})

# --- The licence, as Debian's machine-readable copyright file -------------
# Written from LICENSE at configure time, so the two never differ: the
# licence's text from its first condition on, each line indented by one
# space and an empty line as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _license)
if(NOT _license MATCHES "Copyright \\(c\\) ([0-9]+), ([^\n]+)")
  message(FATAL_ERROR "LICENSE names no copyright holder")
endif()
set(_license_year ${CMAKE_MATCH_1})
set(_license_holder ${CMAKE_MATCH_2})
string(REGEX MATCH "Redistribution and use.*[^\n]" _license_text "${_license}")
string(REPLACE "\n\n" "\n.\n" _license_text "${_license_text}")
string(REPLACE "\n" "\n " _license_text " ${_license_text}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Lastquip\n"
  "Upstream-Contact: ${_license_holder}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${_license_year} ${_license_holder}\n"
  "License: BSD-2-clause\n"
  "\n"
  "License: BSD-2-clause\n"
  "${_license_text}\n")
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- A data directory to start from -----------------------------------
# The BBS sample, not the demo's: the demo's LQUIP.CFG sets LocalMode, which
# would give every caller the sysop's keys.
install(FILES
  ${CMAKE_SOURCE_DIR}/sample/bbs/LQUIP.CFG
  ${CMAKE_SOURCE_DIR}/sample/random.txt
  ${CMAKE_BINARY_DIR}/sample/RANDOM.DAT
  ${CMAKE_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- The Debian package -------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lastquip)
set(CPACK_PACKAGE_VERSION ${LQUIP_VERSION})
# A packager names themselves: -DLQUIP_PACKAGE_CONTACT="Name <address>". The
# default names no address, rather than one that reaches nobody; a build
# tree still holding the old made-up default takes the new one.
set(LQUIP_PACKAGE_CONTACT "The Lastquip developers"
    CACHE STRING "The Maintainer field of the Debian package")
if(LQUIP_PACKAGE_CONTACT STREQUAL "Lastquip developers <lastquip@localhost>")
  set_property(CACHE LQUIP_PACKAGE_CONTACT PROPERTY VALUE "The Lastquip developers")
  set(LQUIP_PACKAGE_CONTACT "The Lastquip developers")
endif()
set(CPACK_PACKAGE_CONTACT ${LQUIP_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door keeping a wall of the last seven callers' comments")
# One paragraph, wrapped as a Debian control file wants it.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Lastquip is a door for Linux BBS software. Run for one caller on one\n"
  "node, it shows the wall of the last seven one-line comments that callers\n"
  "left, or invites the caller to add one, with colour codes and macros\n"
  "filled in for each viewer. It reads the usual drop files (DOOR.SYS,\n"
  "DOOR32.SYS, DORINFO, CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS,\n"
  "EXITINFO.BBS), takes the caller on a pseudo-terminal, a socket or a\n"
  "serial line, handles telnet, and gives the sysop a console with the\n"
  "classic function keys. Several nodes share one data directory, and\n"
  "boards linked into a league share one wall through their FTN mailers.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
find_program(LQUIP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LQUIP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found (dpkg-dev): the package's Depends are written by hand")
  # The league's crypto library (libsodium) is linked from its archive into
  # both programs: the package needs nothing of it at run time.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libncursesw6, libtinfo6")
endif()
include(CPack)

# --- Tests of the above ---------------------------------------------------
if(LQUIP_TESTS AND TARGET GTest::gtest)
  file(GLOB _install_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/install/*_test.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  add_executable(install_tests ${_install_tests} ${_support})
  # The harness catches the session's end (platform/session_end.h) in its children.
  target_include_directories(install_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/layers/platform)
  target_link_libraries(install_tests PRIVATE GTest::gtest GTest::gtest_main util)
  target_compile_definitions(install_tests PRIVATE
    LQUIP_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    LQUIP_BINARY="$<TARGET_FILE:lquip>"
    LQUIP_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    LQUIP_BUILD_DIR="${CMAKE_BINARY_DIR}"
    LQUIP_VERSION="${LQUIP_VERSION}"
    LQUIP_HAS_LQWALL=$<BOOL:$<TARGET_EXISTS:lqwall>>)
  add_dependencies(install_tests lquip lqlisten man_pages sample_data)
  gtest_discover_tests(install_tests DISCOVERY_TIMEOUT 30 TEST_FILTER "-${LQUIP_SLOW_TESTS}"
                       PROPERTIES TIMEOUT 120)
  gtest_discover_tests(install_tests DISCOVERY_TIMEOUT 30 TEST_FILTER "${LQUIP_SLOW_TESTS}"
                       PROPERTIES TIMEOUT 120 LABELS slow)
endif()
