# Media graph and devices: libyuv for every conversion and scale (public: the tests and the
# benchmarks compare with direct calls), the pixel-buffer layer for frames over platform
# picture memory.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
target_include_directories(mavix SYSTEM PUBLIC "${LIBYUV_INCLUDE_DIR}")
target_link_libraries(mavix PUBLIC "${LIBYUV_LIBRARY}" platform_pixelbuffer)
