# suite_glob_sources(<out-var> <dir>...)
# All .cpp/.cc/.c files under the given folders except tests (*_test, *_itest,
# *_guitest, *_e2e) and fuzz targets (*_fuzz). New files join the build without
# editing a list (the glob is re-checked at build time).
function(suite_glob_sources out)
  set(result "")
  foreach(d IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${d}/*.cpp" "${d}/*.cc" "${d}/*.c")
    list(APPEND result ${found})
  endforeach()
  list(FILTER result EXCLUDE REGEX "_(test|itest|guitest|e2e|fuzz)\\.(cpp|cc|c)$")
  set(${out} ${result} PARENT_SCOPE)
endfunction()
