# Installs the build into a fresh prefix and checks that the program, its libraries and the
# engine's role file land where the program looks for them, with the desktop file of the
# "lumora://" links: the libraries resolve from the
# prefix's lib folder and the role file lies in share/lumora beside the program's bin folder.
# Run as: cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
foreach(f "share/lumora/1400046799.conf" "bin/Lumora" "bin/lumora_crash_saver" "lib/libdkw.so" "lib/libmavix.so"
          "lib/libVOSK.so" "lib/libplatform_mainthread.so" "share/applications/lumora.desktop")
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The desktop file hands "lumora://" links to the program, the link as its argument.
file(READ "${PREFIX}/share/applications/lumora.desktop" desktop)
if(NOT desktop MATCHES "MimeType=x-scheme-handler/lumora;" OR NOT desktop MATCHES "Exec=Lumora %u")
  message(FATAL_ERROR "lumora.desktop does not declare the lumora: scheme")
endif()
foreach(bin "bin/Lumora" "bin/lumora_crash_saver" "lib/libVOSK.so" "lib/libdkw.so")
  execute_process(COMMAND ldd "${PREFIX}/${bin}" OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR deps MATCHES "not found")
    message(FATAL_ERROR "${bin} does not load:\n${deps}")
  endif()
  foreach(lib dkw mavix platform_mainthread)
    if(deps MATCHES "lib${lib}\\.so => ([^ ]+)")
      file(REAL_PATH "${CMAKE_MATCH_1}" from)
      file(REAL_PATH "${PREFIX}/lib/lib${lib}.so" want)
      if(NOT from STREQUAL want)
        message(FATAL_ERROR "${bin} loads lib${lib}.so from ${from}, not from the prefix")
      endif()
    elseif(bin STREQUAL "bin/Lumora" OR (bin STREQUAL "bin/lumora_crash_saver" AND lib STREQUAL "dkw"))
      message(FATAL_ERROR "${bin} does not load lib${lib}.so")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
