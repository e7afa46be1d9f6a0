# The base runtime's QR test reads the PNG back with ZXing (tests only; dkw never links it).
if(SUITE_BUILD_TESTS)
  find_package(ZXing QUIET)
  function(_dkw_base_runtime_test_links)
    if(TARGET dkw_integration_tests AND TARGET ZXing::ZXing)
      target_link_libraries(dkw_integration_tests PRIVATE ZXing::ZXing)
      target_compile_definitions(dkw_integration_tests PRIVATE DKW_HAVE_ZXING=1 ZX_USE_UTF8=1)
    endif()
  endfunction()
  # The test targets are made after this file is read.
  cmake_language(DEFER CALL _dkw_base_runtime_test_links)
endif()

suite_add_fuzzer(dkw_uri_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/src/base/net/uri_fuzz.cpp"
  LIBS dkw
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/src/base/net/uri_fuzz_corpus")
