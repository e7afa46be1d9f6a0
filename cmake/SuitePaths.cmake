# suite_path_definitions(<target> <PUBLIC|PRIVATE> NAME=value...)
#
# Makes each NAME a macro that yields its value (a const char*) at run time, for
# files that include "suite_test_path.h".
# The values are absolute paths of this build; keeping them out of the compile
# command lines lets a clone in another folder hit the compiler cache. Only the
# generated table (one tiny file per target) holds the paths. Generator
# expressions are allowed in the values; a target may be named several times.
function(suite_path_definitions target scope)
  get_target_property(done ${target} SUITE_PATH_TABLE)
  if(NOT done)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp")
    file(GENERATE OUTPUT "${out}" CONTENT
"#include <cstring>
namespace {
struct Row {
  const char* name;
  const char* value;
};
const Row kRows[] = {
$<TARGET_GENEX_EVAL:${target},$<JOIN:$<TARGET_PROPERTY:${target},SUITE_PATH_ROWS>,
>>
    {nullptr, nullptr}};
}  // namespace
extern \"C\" const char* suite_test_path(const char* name) {
  for (const Row* r = kRows; r->name; ++r)
    if (std::strcmp(r->name, name) == 0) return r->value;
  return \"\";
}
")
    target_sources(${target} PRIVATE "${out}")
    target_include_directories(${target} ${scope} "${PROJECT_SOURCE_DIR}/cmake/include")
    set_target_properties(${target} PROPERTIES SUITE_PATH_TABLE ON)
  endif()
  foreach(pair IN LISTS ARGN)
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} name)
    math(EXPR vstart "${eq} + 1")
    string(SUBSTRING "${pair}" ${vstart} -1 value)
    set_property(TARGET ${target} APPEND PROPERTY SUITE_PATH_ROWS "    {\"${name}\", \"${value}\"},")
    target_compile_definitions(${target} ${scope} "${name}=suite_test_path(\"${name}\")")
  endforeach()
endfunction()
