# Receive road and RTP transport cells: fuzz target for the video unpack.
suite_add_fuzzer(mx_video_unpack_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/transport/mx_video_unpack_fuzz.cpp"
  LIBS mavix
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/transport/fuzz/video_unpack_corpus")

# Auxiliary messages: fuzz target for the fragment assembly and the message decoder.
suite_add_fuzzer(mx_aux_assembly_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/plugins/aux_msg/mx_aux_assembly_fuzz.cpp"
  LIBS mavix
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/plugins/aux_msg/fuzz/assembly_corpus")
