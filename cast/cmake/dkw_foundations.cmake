# The casting platform's foundations: the default monitor's id comes from platform/display,
# the engine's role configuration from the installed data directory, and the message
# machinery has a fuzz target over its parsers.
include(GNUInstallDirs)
if(TARGET platform_display)
  target_link_libraries(dkw PRIVATE platform_display)
  target_compile_definitions(dkw PRIVATE DKW_HAVE_DISPLAY=1)
endif()
target_compile_definitions(dkw PRIVATE DKW_DATA_DIR="${CMAKE_INSTALL_FULL_DATADIR}/lumora")

suite_add_fuzzer(dkw_message_fuzz
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/src/dkw/message/message_fuzz.cpp"
  LIBS dkw
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/src/dkw/message/message_fuzz_corpus")

# The helpers' tests compare with the display layer directly.
if(SUITE_BUILD_TESTS AND TARGET platform_display)
  function(_dkw_foundations_test_links)
    if(TARGET dkw_integration_tests)
      target_link_libraries(dkw_integration_tests PRIVATE platform_display)
    endif()
  endfunction()
  cmake_language(DEFER CALL _dkw_foundations_test_links)
endif()

# The engine's role configuration: copied into the build's share/lumora, beside the build's
# bin folder, so a program run from the build tree finds it; installed under the data folder.
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/res/1400046799.conf"
               "${CMAKE_BINARY_DIR}/share/lumora/1400046799.conf" COPYONLY)
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/res/1400046799.conf"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lumora")
