# suite_path_definitions(<target> <PUBLIC|PRIVATE> NAME=value...)
#
# Makes each NAME a macro that yields its value (a const char*) at run time, for
# files that include "suite_test_path.h".
# Keeping the paths out of the compile command lines lets a clone in another
# folder hit the compiler cache. The generated table of a program holds them
# relative to the program's own folder, so it hits the cache too; a library's
# table holds absolute paths. Generator
# expressions are allowed in the values; a target may be named several times.
function(suite_path_definitions target scope)
  get_target_property(type ${target} TYPE)
  get_target_property(done ${target} SUITE_PATH_TABLE)
  if(NOT done)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp")
    if(type STREQUAL "EXECUTABLE")
      # Paths are kept relative to the build tree and the build tree relative
      # to the program, so the table is the same text in every clone.
      set(anchor "$<PATH:RELATIVE_PATH,${CMAKE_BINARY_DIR},$<TARGET_FILE_DIR:${target}>>")
    else()
      # A library does not know where the programs that link it will live.
      set(anchor "")
    endif()
    file(GENERATE OUTPUT "${out}" CONTENT
"#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>
namespace {
struct Row {
  const char* name;
  const char* value;
};
const Row kRows[] = {
$<TARGET_GENEX_EVAL:${target},$<JOIN:$<TARGET_PROPERTY:${target},SUITE_PATH_ROWS>,
>>
    {nullptr, nullptr}};
const char kAnchor[] = \"${anchor}\";

// Joins and folds '.' and '..' segments by text: the folders named here need
// not exist yet.
std::string suitePathFold(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    if (seg == \"..\" && !parts.empty() && parts.back() != \"..\") parts.pop_back();
    else if (!seg.empty() && seg != \".\") parts.push_back(seg);
    i = j + 1;
  }
  std::string out;
  for (const std::string& seg : parts) out += \"/\" + seg;
  return out.empty() ? \"/\" : out;
}

std::vector<std::string> suitePathValues() {
  std::vector<std::string> values;
  std::string base;
  char exe[4096];
  ssize_t n = readlink(\"/proc/self/exe\", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<size_t>(n));
    base = dir.substr(0, dir.rfind('/')) + \"/\" + kAnchor;
  }
  for (const Row* r = kRows; r->name; ++r)
    values.push_back(r->value[0] == '/' ? std::string(r->value)
                                        : suitePathFold(base + \"/\" + r->value));
  return values;
}
}  // namespace
extern \"C\" const char* suite_test_path(const char* name) {
  static const std::vector<std::string> values = suitePathValues();
  for (size_t i = 0; kRows[i].name; ++i)
    if (std::strcmp(kRows[i].name, name) == 0) return values[i].c_str();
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
    if(type STREQUAL "EXECUTABLE")
      set(value "$<PATH:RELATIVE_PATH,${value},${CMAKE_BINARY_DIR}>")
    endif()
    set_property(TARGET ${target} APPEND PROPERTY SUITE_PATH_ROWS "    {\"${name}\", \"${value}\"},")
    target_compile_definitions(${target} ${scope} "${name}=suite_test_path(\"${name}\")")
  endforeach()
endfunction()
