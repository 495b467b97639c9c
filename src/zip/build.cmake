# The zip container writes Deflate and checks CRC-32 itself.
pkg_check_modules(ZLIB_PC REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(corvalen_app PUBLIC PkgConfig::ZLIB_PC)
