# The door-card page turns the screen up through the brightness layer.
target_link_libraries(App PUBLIC platform_brightness)
