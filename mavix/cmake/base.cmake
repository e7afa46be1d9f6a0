# Engine base: fuzz targets for the variant text and binary readers.
suite_add_fuzzer(mx_variant_text_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/base/mx_variant_text_fuzz.cpp"
  LIBS mavix
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/base/fuzz/variant_text_corpus")
suite_add_fuzzer(mx_variant_bin_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/base/mx_variant_bin_fuzz.cpp"
  LIBS mavix
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/base/fuzz/variant_bin_corpus")

# The threads asked to run at the highest priority fall back on RealtimeKit where the nice value
# is refused.
target_link_libraries(mavix PRIVATE platform_realtime)
