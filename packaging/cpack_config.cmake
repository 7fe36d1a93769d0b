# Read by cpack for each generator. Every time in the packages is
# SOURCE_DATE_EPOCH: the environment's, or else the last commit's, or outside
# a checkout the time of the project's build file. So one commit gives the
# same package bytes wherever and whenever it is built.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_MAPSHUFFLE_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP "${CPACK_MAPSHUFFLE_SOURCE_DIR}/CMakeLists.txt" epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

# Every Linux package carries the manual page and the changelog, which only
# gzip, found at configure time, compresses.
if(NOT CPACK_GENERATOR STREQUAL "ZIP" AND NOT CPACK_MAPSHUFFLE_GZIP)
  message(FATAL_ERROR "A package needs gzip, for the manual page and the changelog: install it and configure again")
endif()

# One package of several parts: the Debian package carries the dynamic
# executable, whose dependencies dpkg-shlibdeps reads off it; the archives
# and the RPM carry the static PIE, which runs on any Linux of its
# processor. (Windows has the one executable, linked statically.)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
if(CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)  # one folder to unpack, as without parts
endif()
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL dynamic common debian)
elseif(NOT CPACK_MAPSHUFFLE_STATIC)
  set(CPACK_COMPONENTS_ALL dynamic common)
else()
  set(CPACK_COMPONENTS_ALL static common)
endif()
