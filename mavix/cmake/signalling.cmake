# Room signalling: the schema's .proto files are compiled by protoc into serialised file
# descriptors that the engine embeds (no generated classes), libprotobuf builds and parses the
# messages, and http-parser reads URLs and HTTP responses of the application channel.
find_package(Protobuf REQUIRED)
find_library(MAVIX_HTTP_PARSER_LIB http_parser REQUIRED)

set(MAVIX_SCHEMA_DIR "${CMAKE_CURRENT_SOURCE_DIR}/plugins/av_protos/proto")
# Dependencies before their users.
set(MAVIX_SCHEMA_FILES
  group_video_ability.proto group_video_common.proto group_video_common_channel.proto
  group_video_access.proto hd_video_putinfo.proto hd_quality_report.proto
  mavix_quality_report.proto)
set(MAVIX_SCHEMA_PATHS "")
foreach(_f IN LISTS MAVIX_SCHEMA_FILES)
  list(APPEND MAVIX_SCHEMA_PATHS "${MAVIX_SCHEMA_DIR}/${_f}")
endforeach()
set(MAVIX_SCHEMA_OUT "${CMAKE_CURRENT_BINARY_DIR}/av_schema")
file(MAKE_DIRECTORY "${MAVIX_SCHEMA_OUT}")
add_custom_command(
  OUTPUT "${MAVIX_SCHEMA_OUT}/av_schema.pb"
  COMMAND "${Protobuf_PROTOC_EXECUTABLE}" "--proto_path=${MAVIX_SCHEMA_DIR}"
          "--descriptor_set_out=${MAVIX_SCHEMA_OUT}/av_schema.pb" --include_imports
          ${MAVIX_SCHEMA_FILES}
  DEPENDS ${MAVIX_SCHEMA_PATHS}
  WORKING_DIRECTORY "${MAVIX_SCHEMA_DIR}"
  COMMENT "protoc room signalling schema"
  VERBATIM)
add_custom_command(
  OUTPUT "${MAVIX_SCHEMA_OUT}/av_schema_blob.cpp"
  COMMAND "${CMAKE_COMMAND}" "-DIN=${MAVIX_SCHEMA_OUT}/av_schema.pb"
          "-DOUT=${MAVIX_SCHEMA_OUT}/av_schema_blob.cpp" -P
          "${CMAKE_CURRENT_SOURCE_DIR}/plugins/av_protos/embed_schema.cmake"
  DEPENDS "${MAVIX_SCHEMA_OUT}/av_schema.pb" "${CMAKE_CURRENT_SOURCE_DIR}/plugins/av_protos/embed_schema.cmake"
  COMMENT "embed room signalling schema"
  VERBATIM)
set_source_files_properties("${MAVIX_SCHEMA_OUT}/av_schema_blob.cpp"
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_sources(mavix PRIVATE "${MAVIX_SCHEMA_OUT}/av_schema_blob.cpp")
target_link_libraries(mavix PUBLIC protobuf::libprotobuf PRIVATE "${MAVIX_HTTP_PARSER_LIB}")
