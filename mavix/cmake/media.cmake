# Media graph and devices: libyuv for every conversion and scale (public: the tests and the
# benchmarks compare with direct calls), the pixel-buffer layer for frames over platform
# picture memory.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
target_include_directories(mavix SYSTEM PUBLIC "${LIBYUV_INCLUDE_DIR}")
target_link_libraries(mavix PUBLIC "${LIBYUV_LIBRARY}" platform_pixelbuffer)

# The media and device tests are compiled one file each: left out of the test batches, which
# thus stay as they are without them.
file(GLOB _media_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/media/*_test.cpp"
     "${CMAKE_CURRENT_SOURCE_DIR}/media/*_itest.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/device/*_test.cpp"
     "${CMAKE_CURRENT_SOURCE_DIR}/device/*_itest.cpp")
set_source_files_properties(${_media_tests} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
