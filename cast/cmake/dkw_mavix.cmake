# The media service drives the engine through its exported interface. cast/ is configured
# before mavix/, so the engine is linked by its target name.
target_link_libraries(dkw PRIVATE mavix)

# The media service's tests raise engine events and read engine state themselves.
if(SUITE_BUILD_TESTS)
  function(_dkw_mavix_test_links)
    foreach(_exe dkw_unit_tests dkw_integration_tests dkw_e2e_tests)
      if(TARGET ${_exe})
        target_link_libraries(${_exe} PRIVATE mavix)
      endif()
    endforeach()
    # The cast of the service's screen is received by an engine member host reading the
    # pattern peer's counters.
    if(TARGET dkw_e2e_tests)
      add_dependencies(dkw_e2e_tests mx_road_host screen_pattern)
    endif()
  endfunction()
  cmake_language(DEFER CALL _dkw_mavix_test_links)
endif()
