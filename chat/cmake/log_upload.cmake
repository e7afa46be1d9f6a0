# Log upload: the log archive is a zip written with minizip.
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
target_link_libraries(App PUBLIC PkgConfig::MINIZIP)

# utils/url_utils.h and utils/text_utils.h each declare a class UrlUtils, so no
# batch may hold a file of each kind.
set_source_files_properties(
  "${CMAKE_CURRENT_SOURCE_DIR}/utils/url_utils.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/manager/update_launch.cpp"
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
