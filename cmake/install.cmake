# What `cmake --install` puts under the prefix: the program, the desktop
# entry that lists it among the desktop's applications, its icons (drawn by
# src/gui/shell/icon.cmake), its manual page and the Debian documentation files.

install(TARGETS corvalen-vault RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The window module: a private library of the program, found from its folder.
install(TARGETS corvalen_window LIBRARY DESTINATION lib/corvalen-vault)
# The clipboard keeper, which the window starts from there.
install(TARGETS corvalen-vault-clipboard RUNTIME DESTINATION lib/corvalen-vault)

set(CORVALEN_DESKTOP_ENTRY ${CMAKE_BINARY_DIR}/data/${CORVALEN_APP_ID}.desktop)
configure_file(${CMAKE_SOURCE_DIR}/data/${CORVALEN_APP_ID}.desktop.in ${CORVALEN_DESKTOP_ENTRY} @ONLY)
install(FILES ${CORVALEN_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

foreach(side ${CORVALEN_ICON_SIDES})
  install(FILES ${CORVALEN_ICON_BUILD_DIR}/hicolor/${side}x${side}/apps/${CORVALEN_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/${CORVALEN_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian's policy wants a copyright file, and a changelog and manual page
# compressed with gzip -9n (no name or time in the header, so rebuilds give
# the same bytes).
set(CORVALEN_PACKAGE_MAINTAINER "Corvalen Dovez developers <packages@corvalen.org>"
  CACHE STRING "Maintainer field of the Debian package")
configure_file(${CMAKE_SOURCE_DIR}/data/debian/copyright ${CMAKE_BINARY_DIR}/data/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/debian/changelog ${CMAKE_BINARY_DIR}/data/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/${CORVALEN_EXECUTABLE}.1 ${CMAKE_BINARY_DIR}/data/${CORVALEN_EXECUTABLE}.1
  COPYONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(CORVALEN_COMPRESSED_DOCS)
foreach(doc changelog ${CORVALEN_EXECUTABLE}.1)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/data/${doc}.gz
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${CMAKE_BINARY_DIR}/data/${doc}
    DEPENDS ${CMAKE_BINARY_DIR}/data/${doc}
    COMMENT "Compressing ${doc}"
    VERBATIM)
  list(APPEND CORVALEN_COMPRESSED_DOCS ${CMAKE_BINARY_DIR}/data/${doc}.gz)
endforeach()
add_custom_target(corvalen-package-docs ALL DEPENDS ${CORVALEN_COMPRESSED_DOCS})
install(FILES ${CMAKE_BINARY_DIR}/data/copyright ${CMAKE_BINARY_DIR}/data/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CORVALEN_PACKAGE_NAME})
install(FILES ${CMAKE_BINARY_DIR}/data/${CORVALEN_EXECUTABLE}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
