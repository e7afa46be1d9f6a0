# The bridge reaches the desktop over D-Bus and X11 (urgency hint, launcher
# badge) and carries its own status icon beside the library.
find_package(Qt6 REQUIRED COMPONENTS DBus)
# xcb: which X screen holds the pointer when there are several.
target_link_libraries(zorvi_common_bridge PRIVATE platform_notifications Qt6::DBus xcb)
set(_bridge_icon "${CMAKE_CURRENT_SOURCE_DIR}/zorvi_common_bridge/image/StatusIcon@2x.png")
set(_bridge_icon_out "${CMAKE_BINARY_DIR}/bin/plugins/zorvi_common_bridge/image/StatusIcon@2x.png")
add_custom_command(OUTPUT "${_bridge_icon_out}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_bridge_icon}" "${_bridge_icon_out}"
  DEPENDS "${_bridge_icon}" VERBATIM)
add_custom_target(zorvi_common_bridge_resources DEPENDS "${_bridge_icon_out}")
add_dependencies(zorvi_common_bridge zorvi_common_bridge_resources)
find_package(Qt6 REQUIRED COMPONENTS Test)
set(zorvi_common_bridge_TEST_LIBS Qt6::DBus Qt6::Test peers::harness platform_notifications_testing
    xcb)
