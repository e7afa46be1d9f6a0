# Video coding: libavcodec and libavutil serve the H.264 and HEVC software decoders and, over
# VA-API (libva, its DRM display), the hardware encoders and decoders where a device exists.
pkg_check_modules(MAVIX_CODEC_DEPS REQUIRED IMPORTED_TARGET libavcodec libavutil libva libva-drm)
target_link_libraries(mavix PRIVATE PkgConfig::MAVIX_CODEC_DEPS)

# Fuzz targets for the stream scanner, the H.264 parsers and the stream probe.
# The probe allocates a padded buffer per unit, so its seeded run is shorter.
foreach(_fuzz IN ITEMS "plugins/codec/mx_nal_fuzz:nal_corpus:20000"
                       "plugins/codec/h264_syntax_fuzz:h264_corpus:20000"
                       "plugins/video_coding/h264_probe_fuzz:probe_corpus:1000")
  string(REPLACE ":" ";" _parts "${_fuzz}")
  list(GET _parts 0 _src)
  list(GET _parts 1 _corpus)
  list(GET _parts 2 _runs)
  get_filename_component(_name "${_src}" NAME)
  get_filename_component(_dir "${_src}" DIRECTORY)
  suite_add_fuzzer(${_name}
    SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/${_src}.cpp"
    LIBS mavix
    RUNS ${_runs}
    CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/fuzz/${_corpus}")
endforeach()

# The H.265 encoder adaptor's integration tests decode what it writes with the encoder's
# decode-and-compare harness and reach the encoder's own controls.
set(_mavix_h265_src "${CMAKE_CURRENT_SOURCE_DIR}/H265Encoder/source_code/src")
function(_mavix_h265_adaptor_test_deps)
  if(TARGET mavix_integration_tests AND TARGET h265enc_harness)
    target_link_libraries(mavix_integration_tests PRIVATE h265enc_harness)
    target_include_directories(mavix_integration_tests PRIVATE "${_mavix_h265_src}")
  endif()
endfunction()
cmake_language(DEFER CALL _mavix_h265_adaptor_test_deps)
