# The engine's own x264 (scripts/x264-source: Debian's source with mavix/libx264/ applied, static,
# PIC, 8-bit, hidden symbols, API names suffixed), linked into mavix only. Debian's shared libx264,
# which libavcodec loads into the same process, stays the unmodified one: the suffix and
# --exclude-libs keep either library from binding to the other's symbols.
set(MAVIX_X264_SCRIPT "${CMAKE_SOURCE_DIR}/scripts/x264-source")
file(GLOB _x264_patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/libx264/*.patch")
# Re-run (a cache lookup when nothing changed) whenever a patch or the recipe changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_x264_patches} "${MAVIX_X264_SCRIPT}")
# A thread-sanitizer build gets an instrumented x264 (its own cache entry).
set(_x264_sanitize "")
string(TOUPPER "${CMAKE_BUILD_TYPE}" _x264_build_type)
if("${CMAKE_C_FLAGS} ${CMAKE_C_FLAGS_${_x264_build_type}}" MATCHES "-fsanitize=thread")
  set(_x264_sanitize "thread")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "MAVIX_X264_SANITIZE=${_x264_sanitize}" bash "${MAVIX_X264_SCRIPT}"
  OUTPUT_VARIABLE _x264_out
  RESULT_VARIABLE _x264_rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _x264_rc EQUAL 0)
  message(FATAL_ERROR "The engine's x264 could not be built (scripts/x264-source, see above)")
endif()
string(REGEX REPLACE ".*\n" "" MAVIX_X264_PREFIX "${_x264_out}")
if(NOT EXISTS "${MAVIX_X264_PREFIX}/lib/libx264.a" OR NOT EXISTS "${MAVIX_X264_PREFIX}/include/x264.h")
  message(FATAL_ERROR "scripts/x264-source gave no library in '${MAVIX_X264_PREFIX}'")
endif()
message(STATUS "mavix x264: ${MAVIX_X264_PREFIX}")

add_library(mavix_x264 STATIC IMPORTED GLOBAL)
set_target_properties(mavix_x264 PROPERTIES
  IMPORTED_LOCATION "${MAVIX_X264_PREFIX}/lib/libx264.a"
  INTERFACE_INCLUDE_DIRECTORIES "${MAVIX_X264_PREFIX}/include"
  INTERFACE_LINK_LIBRARIES "Threads::Threads;m;dl")
target_link_libraries(mavix PRIVATE mavix_x264)
target_link_options(mavix PRIVATE "LINKER:--exclude-libs,libx264.a")
# mavix's headers never show x264; the tests that check the library itself (reconstruction,
# symbol separation) link their own copy of it, beside libavcodec.
target_include_directories(mavix PRIVATE "${MAVIX_X264_PREFIX}/include")

function(_mavix_x264_link_tests)
  foreach(_exe IN ITEMS mavix_unit_tests mavix_integration_tests)
    if(TARGET ${_exe})
      target_link_libraries(${_exe} PRIVATE mavix_x264 PkgConfig::MAVIX_CODEC_DEPS)
      target_link_options(${_exe} PRIVATE "LINKER:--exclude-libs,libx264.a")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" CALL _mavix_x264_link_tests)
