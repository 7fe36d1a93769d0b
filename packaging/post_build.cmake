# Run by cpack after each generator. CPack's archives take their members'
# owners, times and order from the disk, so each archive is made again from
# its files: sorted, owned by 0, at SOURCE_DATE_EPOCH, with the licence at its
# top level. Then SHA256SUMS beside the packages lists every package there
# but the Windows zip, whose checksum is in <zip>.sha256 beside it.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
set(work "${CPACK_PACKAGE_DIRECTORY}/_repack")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.(tar\\.gz|zip)$")
    continue()
  endif()
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${package}" WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB top RELATIVE "${work}" "${work}/*")
  file(COPY "${CPACK_MAPSHUFFLE_SOURCE_DIR}/LICENSE" DESTINATION "${work}/${top}")
  if(package MATCHES "\\.tar\\.gz$")
    execute_process(
      COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@${epoch} --mode=u+rw,go=rX --format=gnu
              -cf - "${top}"
      COMMAND gzip -9 -n
      WORKING_DIRECTORY "${work}" OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY)
  else()
    execute_process(COMMAND python3 "${CPACK_MAPSHUFFLE_SOURCE_DIR}/packaging/stable_zip.py" "${package}" "${top}" "${epoch}"
                    WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${work}")
endforeach()

# The Windows zip's checksum goes into a file of its own named after it,
# <zip>.sha256: a name apart from the Linux packages' SHA256SUMS, beside
# which it is published.
set(listed "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  if(name MATCHES "\\.zip$")
    file(SHA256 "${package}" hash)
    file(WRITE "${CPACK_PACKAGE_DIRECTORY}/${name}.sha256" "${hash}  ${name}\n")
  else()
    list(APPEND listed "${package}")
  endif()
endforeach()

# Each generator's run adds its other packages to the list; a package no
# longer there leaves it.
set(sums "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS")
set(lines "")
if(EXISTS "${sums}")
  file(STRINGS "${sums}" lines)
endif()
# The packages of this run still lie in cpack's own folder, from which it
# copies them next.
set(entries "")
set(names "")
foreach(package IN LISTS listed)
  get_filename_component(name "${package}" NAME)
  file(SHA256 "${package}" hash)
  list(APPEND entries "${name}  ${hash}")
  list(APPEND names "${name}")
endforeach()
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^([0-9a-f]+)  (.*)$" "\\2" name "${line}")
  string(REGEX REPLACE "^([0-9a-f]+)  (.*)$" "\\1" hash "${line}")
  if(NOT name IN_LIST names AND EXISTS "${CPACK_PACKAGE_DIRECTORY}/${name}")
    list(APPEND entries "${name}  ${hash}")
  endif()
endforeach()
list(SORT entries)
set(text "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^(.*)  ([0-9a-f]+)$" "\\2  \\1" line "${entry}")
  string(APPEND text "${line}\n")
endforeach()
if(listed)
  file(WRITE "${sums}" "${text}")
endif()
