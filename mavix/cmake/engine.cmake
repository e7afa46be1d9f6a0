# Engine start-up and configuration: fuzz target for the file readers.
suite_add_fuzzer(mx_engine_config_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/plugins/av_config/engine_config_fuzz.cpp"
  LIBS mavix
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/plugins/av_config/fuzz/config_corpus")
