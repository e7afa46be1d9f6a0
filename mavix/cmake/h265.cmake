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
# Compiled a batch of files at a time, as the engine is (helpers of a file's anonymous namespace
# have names of their own, a file's own macros are undefined at its end).
set_target_properties(h265enc PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
target_compile_options(h265enc PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
# The vector kernels are compiled one file each: their functions carry target attributes, and
# GCC takes two functions of one name with different targets in one file for versions of one
# function, dispatched at run time, where each must stay the form it is named for.
set(_h265_vector_kernels ${_h265_sources})
list(FILTER _h265_vector_kernels INCLUDE REGEX "/LibCommon/[a-z_]+_(sse2|ssse3|simd)\\.cpp$")
set_source_files_properties(${_h265_vector_kernels} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# Unit tests only where the build makes that label (CI's plain build makes gui and e2e only).
if(SUITE_BUILD_TESTS AND "unit" IN_LIST SUITE_TEST_LABELS)
  file(GLOB_RECURSE _h265_kernel_tests CONFIGURE_DEPENDS
       "${H265_ROOT}/source_code/src/LibCommon/*_test.cpp")
  if(_h265_kernel_tests)
    add_executable(h265enc_kernel_tests ${_h265_kernel_tests})
    target_link_libraries(h265enc_kernel_tests PRIVATE h265enc suite_test_limit GTest::gtest GTest::gtest_main)
    suite_warnings(h265enc_kernel_tests)
    foreach(_level IN ITEMS none sse2 ssse3 sse41)
      suite_discover_tests(h265enc_kernel_tests PREFIX "h265enc.${_level}." LABEL unit
                           ENVIRONMENT "H265ENC_CPU=${_level}")
    endforeach()
  endif()
  # The stream layer's unit tests run at the processor's own kernel level.
  file(GLOB _h265_encoder_tests CONFIGURE_DEPENDS
       "${H265_ROOT}/source_code/src/LibEncoder/*_test.cpp"
       "${H265_ROOT}/source_code/src/LibUtil/*_test.cpp")
  if(_h265_encoder_tests)
    add_executable(h265enc_encoder_tests ${_h265_encoder_tests})
    target_link_libraries(h265enc_encoder_tests PRIVATE h265enc suite_test_limit GTest::gtest GTest::gtest_main)
    suite_warnings(h265enc_encoder_tests)
    suite_discover_tests(h265enc_encoder_tests PREFIX "h265enc." LABEL unit)
  endif()
endif()

# The decode-and-compare harness: a small library, the hevc_check tool and their tests (the
# integration tests run Debian's x265 CLI as the reference encoder).
pkg_check_modules(H265_HARNESS_DEPS IMPORTED_TARGET libavcodec libavutil libde265 freetype2)
if(H265_HARNESS_DEPS_FOUND)
  add_library(h265enc_harness STATIC
    "${H265_ROOT}/test/yuv_picture.cpp"
    "${H265_ROOT}/test/content_gen.cpp"
    "${H265_ROOT}/test/hevc_decode.cpp"
    "${H265_ROOT}/test/hevc_check_lib.cpp"
    "${H265_ROOT}/test/hevc_syntax_reader.cpp")
  target_include_directories(h265enc_harness PUBLIC "${H265_ROOT}/test")
  target_link_libraries(h265enc_harness PUBLIC PkgConfig::H265_HARNESS_DEPS)
  suite_warnings(h265enc_harness)

  add_executable(hevc_check "${H265_ROOT}/test/hevc_check_main.cpp")
  target_link_libraries(hevc_check PRIVATE h265enc_harness)
  suite_warnings(hevc_check)

  if(SUITE_BUILD_TESTS)
    foreach(_kind IN ITEMS "test:unit" "itest:integration")
      string(REPLACE ":" ";" _kl "${_kind}")
      list(GET _kl 0 _suffix)
      list(GET _kl 1 _label)
      file(GLOB _files CONFIGURE_DEPENDS "${H265_ROOT}/test/*_${_suffix}.cpp")
      if(_files AND _label IN_LIST SUITE_TEST_LABELS)
        add_executable(h265enc_harness_${_label}_tests ${_files}
                       "${H265_ROOT}/test/h265enc_stream_util.cpp")
        target_link_libraries(h265enc_harness_${_label}_tests PRIVATE h265enc_harness h265enc
                              suite_test_limit GTest::gtest GTest::gtest_main)
        suite_warnings(h265enc_harness_${_label}_tests)
        suite_discover_tests(h265enc_harness_${_label}_tests LABEL ${_label})
      endif()
    endforeach()
  endif()
else()
  message(WARNING "H.265 harness: libavcodec, libde265 or freetype2 missing (scripts/deps)")
endif()

# Fuzz target of the public encoder (open record, controls, kinds and buffer lengths).
suite_add_fuzzer(h265enc_fuzz
  SOURCES "${H265_ROOT}/test/h265enc_fuzz.cpp"
  LIBS h265enc
  RUNS 500
  CORPUS "${H265_ROOT}/test/h265enc_fuzz_corpus")
