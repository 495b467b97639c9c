# Run by cpack after it wrote the package. CPack gives every package with a
# shared object under /usr/lib a postinst and a postrm that call ldconfig;
# the window module lives in a private folder no one links against, so those
# scripts do nothing useful, and a postrm keeps a removed package in the "rc"
# state. The package is made again without them, and only when they are
# exactly that generated call.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/no-ldconfig)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  foreach(script postinst postrm)
    set(path ${tree}/DEBIAN/${script})
    if(NOT EXISTS ${path})
      continue()
    endif()
    file(READ ${path} text)
    string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
    string(STRIP "${text}" text)
    if(NOT text MATCHES "^#!/bin/sh set -e (if \\[ \"\\$1\" = \"[a-z]+\" \\]; then ldconfig fi)?$")
      message(FATAL_ERROR "${script} does more than call ldconfig: ${text}")
    endif()
    file(REMOVE ${path})
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
    OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb -b ${tree} failed")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
