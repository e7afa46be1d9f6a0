# The IM socket's message schema, compiled by protoc into <build>/chat/network/,
# and the Qt-free fuzz target of the frame reader.
find_package(Protobuf REQUIRED)
find_package(ZLIB REQUIRED)

set(ZORVI_PROTO_OUT "${CMAKE_CURRENT_BINARY_DIR}/network")
set(ZORVI_PROTO_SRCS "${ZORVI_PROTO_OUT}/message.pb.cc" "${ZORVI_PROTO_OUT}/message.pb.h")
file(MAKE_DIRECTORY "${ZORVI_PROTO_OUT}")
add_custom_command(
  OUTPUT ${ZORVI_PROTO_SRCS}
  COMMAND "${Protobuf_PROTOC_EXECUTABLE}" "--proto_path=${CMAKE_CURRENT_SOURCE_DIR}/network"
          "--cpp_out=${ZORVI_PROTO_OUT}" "${CMAKE_CURRENT_SOURCE_DIR}/network/message.proto"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/network/message.proto"
  COMMENT "protoc network/message.proto"
  VERBATIM)
# Generated code is not ours to keep warning-free.
set_source_files_properties("${ZORVI_PROTO_OUT}/message.pb.cc" PROPERTIES COMPILE_OPTIONS "-w")

# The frame codec's core: no Qt, so the fuzz build can compile it alone.
set(ZORVI_FRAME_CORE_SRCS
  "${CMAKE_CURRENT_SOURCE_DIR}/network/frame_core.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/network/tea_crypt.cpp")

if(SUITE_BUILD_FUZZ)
  # The generated schema, compiled once for every fuzz program that reads IM frames.
  add_library(chat_fuzz_proto OBJECT "${ZORVI_PROTO_OUT}/message.pb.cc")
  target_include_directories(chat_fuzz_proto PUBLIC "${CMAKE_CURRENT_BINARY_DIR}")
  target_link_libraries(chat_fuzz_proto PUBLIC protobuf::libprotobuf)

  suite_add_fuzzer(im_frame_decoder_fuzz
    SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/network/frame_core_fuzz.cpp" ${ZORVI_FRAME_CORE_SRCS}
    LIBS chat_fuzz_proto ZLIB::ZLIB
    CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/network/frame_core_fuzz_corpus")
  if(TARGET im_frame_decoder_fuzz)
    target_include_directories(im_frame_decoder_fuzz PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}"
                                                             "${CMAKE_CURRENT_BINARY_DIR}")
    suite_warnings(im_frame_decoder_fuzz)
  endif()
endif()
