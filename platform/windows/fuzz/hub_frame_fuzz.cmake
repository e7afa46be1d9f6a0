# The fuzz target of the window hub's frames and the standard method codec.
# The fuzz build has no Qt-based parts, so the two sources are compiled here
# directly against Qt Core; it is left out where Qt is not installed.
find_package(Qt6 QUIET COMPONENTS Core)
if(Qt6Core_FOUND)
  suite_add_fuzzer(window_hub_frame_fuzz
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/hub_frame_fuzz.cpp"
            "${PROJECT_SOURCE_DIR}/platform/windows/hub_frame.cpp"
            "${PROJECT_SOURCE_DIR}/platform/channel/codec.cpp"
    LIBS Qt6::Core
    CORPUS "${CMAKE_CURRENT_LIST_DIR}/hub_frame_fuzz_corpus")
  if(TARGET window_hub_frame_fuzz)
    target_include_directories(window_hub_frame_fuzz PRIVATE "${PROJECT_SOURCE_DIR}")
    # Qt is built to be linked into position-independent code.
    set_target_properties(window_hub_frame_fuzz PROPERTIES POSITION_INDEPENDENT_CODE ON)
    suite_warnings(window_hub_frame_fuzz)
  endif()
endif()
