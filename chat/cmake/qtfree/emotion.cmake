# The emoticon package reader is Qt-free: its fuzz target compiles it alone.
if(SUITE_BUILD_FUZZ)
  suite_add_fuzzer(emotion_package_fuzz
    SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/utils/emotion/emotion_xml_fuzz.cpp"
            "${CMAKE_CURRENT_SOURCE_DIR}/utils/emotion/emotion_xml.cpp"
    CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/utils/emotion/emotion_xml_fuzz_corpus")
  if(TARGET emotion_package_fuzz)
    target_include_directories(emotion_package_fuzz PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
    suite_warnings(emotion_package_fuzz)
  endif()
endif()
