# Screen capture (X11 through the display-stream layer), camera capture and rendering: their
# platform layers, and the pattern peer that their end-to-end tests start.
target_link_libraries(mavix PUBLIC platform_displaystream)

function(_mavix_capture_test_deps)
  foreach(exe mavix_unit_tests mavix_integration_tests mavix_e2e_tests)
    if(TARGET ${exe} AND TARGET screen_pattern)
      add_dependencies(${exe} screen_pattern)
    endif()
    # The stand-in for the V4L2 ioctl layer that the camera tests drive.
    if(TARGET ${exe})
      target_link_libraries(${exe} PRIVATE platform_camera_fake)
    endif()
  endforeach()
  # The renderer's shader test draws into an offscreen target and reads it back.
  if(TARGET mavix_e2e_tests)
    target_link_libraries(mavix_e2e_tests PRIVATE OpenGL::OpenGL)
  endif()
endfunction()
cmake_language(DEFER CALL _mavix_capture_test_deps)

# The OpenGL renderer: EGL and desktop OpenGL through Mesa, on X11 windows.
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
find_package(X11 REQUIRED)
target_link_libraries(mavix PRIVATE OpenGL::OpenGL OpenGL::EGL X11::X11)
# Compiled on its own: the X11 headers define macros with common names (None, Status, Bool,
# Success) that would reach the files after it in a batch.
set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/plugins/video_render/common/render_gl.cpp"
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# Cameras over V4L2.
target_link_libraries(mavix PUBLIC platform_camera)

# The renderer's display link (a ticker at the displays' refresh rate) and the platform's Metal
# as seen here (no device).
target_link_libraries(mavix PRIVATE platform_displaylink platform_metal)
