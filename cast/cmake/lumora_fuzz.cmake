# Fuzz target of Lumora's controllers' outside text (the cast push, the interface configuration,
# the ping lists): the readers they call, built without the Qt program around them.
if(NOT SUITE_BUILD_FUZZ)
  return()
endif()
suite_add_fuzzer(lumora_outside_text_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/src/mvc/sender/outside_text_fuzz.cpp"
          "${CMAKE_CURRENT_SOURCE_DIR}/src/mvc/sender/outside_text.cpp"
  LIBS platform_jsontext
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/src/mvc/sender/outside_text_fuzz_corpus")
target_include_directories(lumora_outside_text_fuzz PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
