# The barcode decoding of a picture's pixels is Qt-free: its fuzz target compiles it alone.
if(SUITE_BUILD_FUZZ)
  find_package(ZXing QUIET)
  if(TARGET ZXing::ZXing)
    suite_add_fuzzer(zxing_scanner_fuzz
      SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/utils/zxing_scanner/scan_image_fuzz.cpp"
              "${CMAKE_CURRENT_SOURCE_DIR}/utils/zxing_scanner/utils.cpp"
      LIBS ZXing::ZXing
      RUNS 1500
      CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/utils/zxing_scanner/scan_image_fuzz_corpus")
    if(TARGET zxing_scanner_fuzz)
      target_include_directories(zxing_scanner_fuzz PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
      suite_warnings(zxing_scanner_fuzz)
    endif()
  endif()
endif()
