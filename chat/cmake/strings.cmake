# The class S and its per-locale tables, generated from the two catalogues.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_strings_out "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(_strings_outputs
  "${_strings_out}/l10n.h" "${_strings_out}/l10n.cpp"
  "${_strings_out}/messages_all.h" "${_strings_out}/messages_all.cpp"
  "${_strings_out}/messages_en.cpp" "${_strings_out}/messages_zh_CN.cpp")
add_custom_command(
  OUTPUT ${_strings_outputs}
  COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/cmake/gen_strings.py"
          "${CMAKE_CURRENT_SOURCE_DIR}/generated/intl_en.json"
          "${CMAKE_CURRENT_SOURCE_DIR}/generated/intl_zh_CN.json"
          "${_strings_out}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/gen_strings.py"
          "${CMAKE_CURRENT_SOURCE_DIR}/generated/intl_en.json"
          "${CMAKE_CURRENT_SOURCE_DIR}/generated/intl_zh_CN.json"
  COMMENT "Generating the localised strings"
  VERBATIM)
target_sources(App PRIVATE ${_strings_outputs})
