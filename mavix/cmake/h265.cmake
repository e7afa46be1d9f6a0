# The H.265 encoder: a static library with hidden symbols, linked into mavix. Its kernel tests
# run once per kernel level (H265ENC_CPU), so every vector form is checked against the portable
# one on whatever processor runs CI.
set(H265_ROOT "${CMAKE_CURRENT_SOURCE_DIR}/H265Encoder")
file(GLOB_RECURSE _h265_sources CONFIGURE_DEPENDS "${H265_ROOT}/source_code/src/*.cpp")
list(FILTER _h265_sources EXCLUDE REGEX "_(test|itest|guitest|e2e|fuzz)\\.cpp$")

add_library(h265enc STATIC ${_h265_sources})
target_include_directories(h265enc PUBLIC "${H265_ROOT}/source_code/src")
set_target_properties(h265enc PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  POSITION_INDEPENDENT_CODE ON)
find_package(Threads REQUIRED)
target_link_libraries(h265enc PUBLIC Threads::Threads)
suite_warnings(h265enc)

if(SUITE_BUILD_TESTS)
  file(GLOB_RECURSE _h265_kernel_tests CONFIGURE_DEPENDS
       "${H265_ROOT}/source_code/src/LibCommon/*_test.cpp")
  if(_h265_kernel_tests)
    add_executable(h265enc_kernel_tests ${_h265_kernel_tests})
    target_link_libraries(h265enc_kernel_tests PRIVATE h265enc GTest::gtest GTest::gtest_main)
    suite_warnings(h265enc_kernel_tests)
    foreach(_level IN ITEMS none sse2 ssse3 sse41)
      gtest_discover_tests(h265enc_kernel_tests
        TEST_PREFIX "h265enc.${_level}."
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS unit ENVIRONMENT "H265ENC_CPU=${_level}")
    endforeach()
  endif()
endif()
