# How the tool is installed, and the release packages made of it: the
# archives, the Debian package and the RPM on Linux, the ZIP on Windows.
# Included from the top-level build, whose folders and variables it shares,
# so that cpack finds its configuration at the top of the build folder.
if(WIN32)
  set(doc_dir .)
else()
  set(doc_dir share/doc/mapshuffle)
  install(FILES packaging/copyright DESTINATION ${doc_dir} COMPONENT common)
  install(FILES packaging/lintian-overrides RENAME mapshuffle DESTINATION share/lintian/overrides COMPONENT debian
          EXCLUDE_FROM_ALL)
  # The manual page and the changelog go out compressed, as Debian wants them
  # and man reads them. Only a build that packages needs gzip for them:
  # packaging/cpack_config.cmake stops a package made without it.
  configure_file(docs/mapshuffle.1.in mapshuffle.1 @ONLY)
  find_program(MAPSHUFFLE_GZIP gzip DOC "gzip, which compresses the manual page and the changelog that packages carry")
  set(CPACK_MAPSHUFFLE_GZIP "${MAPSHUFFLE_GZIP}")
  if(MAPSHUFFLE_GZIP)
    foreach(page mapshuffle.1 changelog)
      set(source ${CMAKE_CURRENT_BINARY_DIR}/${page})
      if(page STREQUAL changelog)
        set(source ${PROJECT_SOURCE_DIR}/packaging/changelog)
      endif()
      add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz
        COMMAND ${CMAKE_COMMAND} -DGZIP_PROGRAM=${MAPSHUFFLE_GZIP} -DINPUT=${source}
                -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${page}.gz -P ${PROJECT_SOURCE_DIR}/packaging/gzip.cmake
        DEPENDS ${source} ${PROJECT_SOURCE_DIR}/packaging/gzip.cmake VERBATIM)
    endforeach()
    add_custom_target(compressed_docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/mapshuffle.1.gz
                                                  ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mapshuffle.1.gz DESTINATION share/man/man1 COMPONENT common)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir} COMPONENT common)
  endif()
endif()
# Which executable goes where: the Debian package takes the dynamic one,
# the archives and the RPM the static one (packaging/cpack_config.cmake).
install(TARGETS mapshuffle RUNTIME DESTINATION bin COMPONENT dynamic)
install(FILES README.md examples/maplist.txt DESTINATION ${doc_dir} COMPONENT common)
# The documents that the README links to, at the places its links name,
# uncompressed so that the links lead to them: docs/ (with the figure that
# performance.md shows) and the suite's own README.
file(GLOB docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${docs} docs/performance.png DESTINATION ${doc_dir}/docs COMPONENT common)
install(FILES tests/README.md DESTINATION ${doc_dir}/tests COMPONENT common)
# The README's examples of a server's start, at the paths it names them by.
install(FILES examples/gameserver.service examples/crontab examples/start-server.bat examples/start-server.ps1
        DESTINATION ${doc_dir}/examples COMPONENT common)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  # Each processor by the name that Debian gives it, and the archive by
  # Debian's too where the processor's own says too little (armv7l may be a
  # soft-float system, armv6l a hard-float one). The RPM systems of today
  # (Fedora, RHEL and their kin) have no 32-bit release and no riscv64, nor
  # Debian's stable release a riscv64: no package is made for those.
  set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(CPACK_GENERATOR TGZ DEB RPM)
    set(CPACK_SYSTEM_NAME Linux)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_GENERATOR TGZ DEB RPM)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "armv7l")
    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_SYSTEM_NAME Linux-armhf)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "armv6l")
    # The archive alone. A Debian package's dependencies would be read off
    # libc6:armel, but Debian 12's security archive no longer carries armel:
    # its libc6:armel is older than the machine's own libc6, and the two
    # install side by side only at one version. Nor does the Raspberry Pi
    # OS of a Pi 1 or Zero, armhf built for ARMv6, take an armel package;
    # the static executable runs on either system.
    set(CPACK_GENERATOR TGZ)
    set(CPACK_SYSTEM_NAME Linux-armel)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
endif()
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
# The same commit gives the same package bytes, and SHA256SUMS beside them.
set(CPACK_MAPSHUFFLE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_MAPSHUFFLE_STATIC OFF)
if(TARGET mapshuffle_static)
  set(CPACK_MAPSHUFFLE_STATIC ON)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_config.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/post_build.cmake)

# The packages' fields are the project's own, none of CPack's defaults: the
# maintainers and the licence of packaging/copyright, a utility's section and
# group (not a game's: Debian keeps those for what installs into /usr/games),
# and no home page, as the project publishes none.
set(CPACK_PACKAGE_VENDOR "The mapshuffle maintainers")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The mapshuffle maintainers <maintainers@users.noreply.c-seed-59ee8711.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shuffles a game server's map list")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "mapshuffle reads a map list (a map name and a description per line, with
blank lines and comments) and writes its entries to a new map list in an
order drawn from the clock, for a game server's start-up script. On request
it also writes a config line that sets sv_first_map to the map written
first. Every byte it writes and every message is fixed, and the files are
the same on every system.")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)  # as packaging/rpm_changelog's top entry names it
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP Applications/System)
# The summary capitalised, as RPM's convention has it, where Debian's
# synopsis starts in lower case.
set(CPACK_RPM_PACKAGE_SUMMARY "Shuffles a game server's map list")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm_changelog)
# Relocatable from /usr (rpm --prefix): the static PIE looks nothing up by
# the path it is installed at.
set(CPACK_RPM_PACKAGE_RELOCATABLE ON)
# The system's folders stay the system's: the package owns its own files
# and its documentation folder, nothing above them.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
# No build-id links under /usr/lib, which the system's packages own; the
# build's times and host taken from SOURCE_DATE_EPOCH, not the clock; the
# executable as the archive has it, not stripped again by rpm's scripts; and
# no need of a dynamic loader, which the static PIE does without (rpm reads
# one off its hash table).
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define __os_install_post %{nil}
%define packager ${CPACK_DEBIAN_PACKAGE_MAINTAINER}
%global __requires_exclude ^rtld.GNU_HASH.$")
include(CPack)
