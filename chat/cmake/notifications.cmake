# Local notifications: the desktop's notification service, badge and urgency
# hint (platform/notifications) and the new-message sound through Qt Multimedia.
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
target_link_libraries(App PUBLIC platform_notifications Qt6::Multimedia)

# App's tests run their own notification server; the test executables exist
# only once the library's folder is done.
function(_zorvi_link_notification_testing)
  foreach(exe App_gui_tests App_integration_tests App_e2e_tests)
    if(TARGET ${exe} AND TARGET platform_notifications_testing)
      target_link_libraries(${exe} PRIVATE platform_notifications_testing)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _zorvi_link_notification_testing)

# The built-in new-message sound, as the resource ":/assets/raw/msg.wav".
qt_add_resources(App zorvi_notification_sounds
  PREFIX "/"
  BASE "${CMAKE_CURRENT_SOURCE_DIR}/res"
  FILES "${CMAKE_CURRENT_SOURCE_DIR}/res/assets/raw/msg.wav"
  # Format 1 carries no file times, so a fresh clone's generated source hits the cache.
  OPTIONS --format-version 1)
