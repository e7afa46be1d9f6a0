# suite_add_fuzzer(<name> SOURCES file... [LIBS lib...] CORPUS <dir>)
#
# Fuzz targets are Qt-free and built with clang's libFuzzer (-DSUITE_BUILD_FUZZ=ON,
# CMAKE_CXX_COMPILER=clang++). Each registers a CTest test labelled "fuzz" that
# replays the committed corpus and then makes a fixed-seed run bounded by -runs.
function(suite_add_fuzzer name)
  if(NOT SUITE_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  # One target that builds every fuzz program and only what they link (CI's fuzz stage).
  if(NOT TARGET suite_fuzz_targets)
    add_custom_target(suite_fuzz_targets)
  endif()
  add_executable(${name} ${F_SOURCES})
  add_dependencies(suite_fuzz_targets ${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 ${F_CORPUS})
  # New inputs go to a scratch folder (the first corpus argument), so the seeded
  # run never changes the committed corpus.
  set(scratch "${CMAKE_CURRENT_BINARY_DIR}/${name}_scratch")
  add_test(NAME ${name}_seeded
    COMMAND sh -c "rm -rf '${scratch}' && mkdir -p '${scratch}' && exec \"$0\" -seed=1 -runs=${F_RUNS} -max_len=4096 -rss_limit_mb=1024 '${scratch}' '${F_CORPUS}'"
            $<TARGET_FILE:${name}>)
  set_tests_properties(${name}_corpus ${name}_seeded PROPERTIES LABELS fuzz)
endfunction()
