# Engine network layer: fuzz target for the stream framing loop.
suite_add_fuzzer(mx_framing_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/net/mx_framing_fuzz.cpp"
  LIBS mavix
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/net/fuzz/framing_corpus")
