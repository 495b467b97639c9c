# The page: installed with npm, built with Vite, compressed and compiled into
# the program as the embedded web asset table. The page takes the cipher list,
# the error keys and the kept jobs from ui/native-tables.json, a committed copy of what
# corvalen-native-tables prints (the page's unit tests run before any native
# build); the page is not built while the copy differs.
set(CORVALEN_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(CORVALEN_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
find_program(NPM_EXECUTABLE npm REQUIRED)
find_program(NODE_EXECUTABLE node REQUIRED)
# Vite 6 and Vitest 3 need Node 18 or later (Debian 12 has 18); say so here rather than fail mid-build.
execute_process(COMMAND ${NODE_EXECUTABLE} --version OUTPUT_VARIABLE CORVALEN_NODE_VERSION
  OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^v" "" CORVALEN_NODE_VERSION "${CORVALEN_NODE_VERSION}")
if(CORVALEN_NODE_VERSION VERSION_LESS 18)
  message(FATAL_ERROR "The page build needs Node.js 18 or later; found ${CORVALEN_NODE_VERSION}")
endif()

# npm ci runs again only when node_modules is gone or the lock file changed.
# Package install scripts never run: the lock file pins what is fetched, and
# nothing downloaded is executed at install time.
add_custom_command(
  OUTPUT ${CORVALEN_UI_DIR}/node_modules/.package-lock.json
  COMMAND ${NPM_EXECUTABLE} ci --ignore-scripts --no-audit --no-fund
  COMMAND ${CMAKE_COMMAND} -E touch ${CORVALEN_UI_DIR}/node_modules/.package-lock.json
  DEPENDS ${CORVALEN_UI_DIR}/package-lock.json ${CORVALEN_UI_DIR}/package.json
  WORKING_DIRECTORY ${CORVALEN_UI_DIR}
  COMMENT "Installing the page's packages"
  VERBATIM)

set(CORVALEN_NATIVE_TABLES ${CMAKE_BINARY_DIR}/generated/native-tables.json)
add_custom_command(
  OUTPUT ${CORVALEN_NATIVE_TABLES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:corvalen-native-tables> -DMADE=${CORVALEN_NATIVE_TABLES}
    -DCOMMITTED=${CORVALEN_UI_DIR}/native-tables.json -P ${CMAKE_SOURCE_DIR}/tools/check_native_tables.cmake
  DEPENDS corvalen-native-tables ${CORVALEN_UI_DIR}/native-tables.json ${CMAKE_SOURCE_DIR}/tools/check_native_tables.cmake
  COMMENT "Comparing ui/native-tables.json with the native tables"
  VERBATIM)

file(GLOB_RECURSE CORVALEN_UI_SOURCES CONFIGURE_DEPENDS
  ${CORVALEN_UI_DIR}/src/* ${CORVALEN_UI_DIR}/public/*)
add_custom_command(
  OUTPUT ${CORVALEN_UI_DIST}/index.html
  COMMAND ${NPM_EXECUTABLE} exec --no -- vite build --logLevel warn --outDir ${CORVALEN_UI_DIST} --emptyOutDir
  DEPENDS ${CORVALEN_UI_DIR}/node_modules/.package-lock.json ${CORVALEN_UI_SOURCES}
    ${CORVALEN_UI_DIR}/index.html ${CORVALEN_UI_DIR}/vite.config.js ${CORVALEN_UI_DIR}/plugins/nativeTables.js
    ${CORVALEN_NATIVE_TABLES}
  WORKING_DIRECTORY ${CORVALEN_UI_DIR}
  COMMENT "Building the page"
  VERBATIM)

set(CORVALEN_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/web_assets_data.cpp)
add_custom_command(
  OUTPUT ${CORVALEN_ASSETS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND corvalen-embed-assets ${CORVALEN_UI_DIST} ${CORVALEN_ASSETS_SOURCE}
  DEPENDS corvalen-embed-assets ${CORVALEN_UI_DIST}/index.html
  COMMENT "Embedding the page"
  VERBATIM)
target_sources(corvalen_gui PRIVATE ${CORVALEN_ASSETS_SOURCE})
