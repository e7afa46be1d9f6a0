# Install rules of the casting side: the program, the shared libraries it and the receiver
# load (the libraries of other areas are added after this one, so the rules run once every
# area is read), each finding its neighbours in the installed lib folder.
include(GNUInstallDirs)

function(_lumora_install_rules)
  set(_libs)
  foreach(_lib dkw mavix VOSK platform_mainthread platform_notifycenter platform_pixelbuffer)
    if(TARGET ${_lib})
      list(APPEND _libs ${_lib})
    endif()
  endforeach()
  set_target_properties(${_libs} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${_libs} LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  if(TARGET Lumora)
    set_target_properties(Lumora PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS Lumora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endif()
  # The crash saver lies beside the program, where the crash handler starts it from.
  if(TARGET lumora_crash_saver)
    set_target_properties(lumora_crash_saver PROPERTIES
      INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS lumora_crash_saver RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _lumora_install_rules)
# The desktop hands "lumora://" links to the program.
if(SUITE_WITH_QT)
  install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/res/lumora.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
endif()

# The installed layout, checked on a fresh prefix (needs the whole build, as CI makes it).
if(SUITE_BUILD_TESTS AND SUITE_WITH_QT)
  add_test(NAME LumoraInstall.PutsThingsWhereTheProgramLooks
           COMMAND "${CMAKE_COMMAND}" "-DBUILD_DIR=${CMAKE_BINARY_DIR}"
                   "-DPREFIX=${CMAKE_BINARY_DIR}/install-check"
                   -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/scripts/check_install.cmake")
  set_tests_properties(LumoraInstall.PutsThingsWhereTheProgramLooks PROPERTIES LABELS integration)
endif()
