# RTP, RTCP and transport-wide feedback: fuzz targets for the two packet parsers.
suite_add_fuzzer(mx_rtp_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/rtp/mx_rtp_fuzz.cpp"
  LIBS mavix
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/rtp/fuzz/rtp_corpus")
suite_add_fuzzer(mx_rtcp_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/rtp/mx_rtcp_fuzz.cpp"
  LIBS mavix
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/rtp/fuzz/rtcp_corpus")
