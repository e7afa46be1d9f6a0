# Video packages: fuzz target for the frame package fed with crafted package sequences.
suite_add_fuzzer(mx_frame_pkg_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/plugins/video_coding/frame_pkg_fuzz.cpp"
  LIBS mavix
  RUNS 20000
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/plugins/video_coding/fuzz/frame_pkg_corpus")

# The two-frame FEC mode of the frame package.
suite_add_fuzzer(mx_fec_dec_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/plugins/video_coding/fec_dec_fuzz.cpp"
  LIBS mavix
  RUNS 20000
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/plugins/video_coding/fuzz/fec_dec_corpus")
