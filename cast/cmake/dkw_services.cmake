# The report service writes its log archives with minizip.
pkg_check_modules(DKW_MINIZIP REQUIRED IMPORTED_TARGET minizip)
target_link_libraries(dkw PRIVATE PkgConfig::DKW_MINIZIP)

# The archive tests read the archives back with minizip's reader.
if(SUITE_BUILD_TESTS)
  function(_dkw_services_test_links)
    if(TARGET dkw_integration_tests)
      target_link_libraries(dkw_integration_tests PRIVATE PkgConfig::DKW_MINIZIP)
    endif()
  endfunction()
  cmake_language(DEFER CALL _dkw_services_test_links)
endif()
