# Engine network layer: fuzz target for the stream framing loop.
suite_add_fuzzer(mx_framing_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/net/mx_framing_fuzz.cpp"
  LIBS mavix
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/net/fuzz/framing_corpus")

# The quality-report test defines a stand-in network message of its own; batched with the
# network tests it would meet the real one.
set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/plugins/av_profile/av_profile_itest.cpp"
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# Signalling: the framing hook and channel decoder of the room connection.
suite_add_fuzzer(mx_signalling_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/net/mx_signalling_fuzz.cpp"
  LIBS mavix
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/net/fuzz/signalling_corpus")

# Application channel: the SSO response reader.
suite_add_fuzzer(mx_sso_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/net/mx_sso_fuzz.cpp"
  LIBS mavix
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/net/fuzz/sso_corpus")
