# `cpack` in a build folder: the Debian package corvalen-vault_4.0.0_amd64.deb
# of what cmake/install.cmake installs, with its dependencies computed by
# dpkg-shlibdeps. scripts/package.sh makes it from a Release build.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CORVALEN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${CORVALEN_PRODUCT_NAME}")
set(CPACK_PACKAGE_CONTACT "${CORVALEN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CORVALEN_DESCRIPTION}")
# The long description as the control file shows it, lines under 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Corvalen Dovez turns files into self-describing encrypted documents"
  "(\".cry\", optionally packed in a \".zip\") and back. A document is sealed"
  "with AES-256-GCM or ChaCha20-Poly1305 under a key derived from a password"
  "(PBKDF2 or Argon2id) or wrapped for the X.509 certificates of its readers."
  ""
  "The package holds the console tool corvalen-vault (encrypt, decrypt, info)"
  "and, started without arguments, the desktop window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVALEN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Added to what dpkg-shlibdeps finds: the service's certificates are checked
# against the system's bundle, which libcurl only recommends.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# The clipboard commands hand text to one of these tools; the Secret Service
# keeps the session token and the certificate keys.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xclip | wl-clipboard, gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No maintainer scripts: see the script.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_no_ldconfig.cmake)

include(CPack)
