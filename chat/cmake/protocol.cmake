# App carries the generated IM schema (made by cmake/qtfree/protocol.cmake).
target_sources(App PRIVATE ${ZORVI_PROTO_SRCS})
target_link_libraries(App PUBLIC protobuf::libprotobuf)
