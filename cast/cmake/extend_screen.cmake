# The extended-screen plug-in works on the X desktop through the landed display layers: RandR
# monitors and their arrangement, the display link that paces the capture, the root grab,
# cursor and monitor watcher, and the notification centre for the casting window. The audio
# switch speaks to the sound server through libpulse when it is there.
target_link_libraries(dkw PRIVATE platform_display platform_displaystream platform_displaylink
                                  platform_notifycenter)
# The extended screen's audio switch talks to the sound server: without libpulse it could not
# work, so the build stops here rather than leave a switch that does nothing.
pkg_check_modules(DKW_LIBPULSE IMPORTED_TARGET libpulse)
if(NOT DKW_LIBPULSE_FOUND)
  message(FATAL_ERROR "libpulse not found: the extended screen's audio switch needs it "
                      "(install libpulse-dev; scripts/deps does)")
endif()
target_link_libraries(dkw PRIVATE PkgConfig::DKW_LIBPULSE)

if(SUITE_BUILD_TESTS)
  function(_dkw_extend_screen_test_links)
    foreach(_exe dkw_unit_tests dkw_integration_tests dkw_e2e_tests)
      if(TARGET ${_exe})
        target_link_libraries(${_exe} PRIVATE platform_display platform_displaystream
                                              platform_displaylink platform_notifycenter)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER CALL _dkw_extend_screen_test_links)
endif()

# The meeting-link tests talk to a stand-in meeting client in a process of its own
# (peers/meet_client), which speaks over the same pipe channels.
if(SUITE_BUILD_TESTS)
  add_executable(meet_client "${PROJECT_SOURCE_DIR}/peers/meet_client/meet_client.cpp")
  target_link_libraries(meet_client PRIVATE dkw platform_userdefaults)
  suite_warnings(meet_client)
  function(_dkw_meet_client_test_links)
    if(TARGET dkw_integration_tests AND TARGET meet_client)
      add_dependencies(dkw_integration_tests meet_client)
      target_compile_definitions(dkw_integration_tests PRIVATE
        DKW_MEET_CLIENT="$<TARGET_FILE:meet_client>")
    endif()
  endfunction()
  cmake_language(DEFER CALL _dkw_meet_client_test_links)
endif()
