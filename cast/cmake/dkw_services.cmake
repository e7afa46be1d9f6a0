# The report service writes its log archives with minizip.
pkg_check_modules(DKW_MINIZIP REQUIRED IMPORTED_TARGET minizip)
target_link_libraries(dkw PRIVATE PkgConfig::DKW_MINIZIP)
