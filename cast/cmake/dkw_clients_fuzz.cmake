# Fuzz targets of the platform's clients: WebSocket frames and streams, HTTP
# responses through the parser glue, pipe IPC messages with the handshake's
# reads, and the pipe nodes' length-value frames.
foreach(_fuzz net/websocket_frame net/http_response ipc/ipc_message ipc/lv_parse)
  get_filename_component(_name "${_fuzz}" NAME)
  suite_add_fuzzer(dkw_${_name}_fuzz
    SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/src/base/${_fuzz}_fuzz.cpp"
    LIBS dkw
    CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/src/base/${_fuzz}_fuzz_corpus")
endforeach()
