# Log upload: the log archive is a zip written with minizip.
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
target_link_libraries(App PUBLIC PkgConfig::MINIZIP)

