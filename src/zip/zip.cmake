# The zip module, also built on its own by the fuzz build.
pkg_check_modules(ZLIB_PC REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LZMA_PC REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(ZSTD_PC REQUIRED IMPORTED_TARGET libzstd)
find_package(BZip2 REQUIRED)
add_library(corvalen_zip STATIC
  ${CMAKE_CURRENT_LIST_DIR}/central_directory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deflate64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_decoders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_container.cpp)
target_include_directories(corvalen_zip PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(corvalen_zip PUBLIC tavrin_crypto tavrin_util PkgConfig::ZLIB_PC
  PRIVATE PkgConfig::LZMA_PC PkgConfig::ZSTD_PC BZip2::BZip2)
