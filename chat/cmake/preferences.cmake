# The preference store keeps credentials in the Secret Service through libsecret.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(App PRIVATE PkgConfig::LIBSECRET)
