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

# The road host: one end of a transport road in an engine process of its own, started twice by
# the UDP road test. It is a program, not part of the library.
get_target_property(_mavix_sources mavix SOURCES)
list(FILTER _mavix_sources EXCLUDE REGEX "/transport/road_host/")
set_property(TARGET mavix PROPERTY SOURCES ${_mavix_sources})
add_executable(mx_road_host "${CMAKE_CURRENT_SOURCE_DIR}/transport/road_host/mx_road_host.cpp")
target_link_libraries(mx_road_host PRIVATE mavix)
suite_warnings(mx_road_host)
function(_mavix_road_host_dep)
  if(TARGET mavix_integration_tests)
    add_dependencies(mavix_integration_tests mx_road_host)
  endif()
  # The loopback cast runs two member hosts.
  if(TARGET mavix_e2e_tests)
    add_dependencies(mavix_e2e_tests mx_road_host)
  endif()
endfunction()
cmake_language(DEFER CALL _mavix_road_host_dep)
