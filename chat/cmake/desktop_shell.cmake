# The desktop shell's platform layers: still grabs of the X screen for the
# screen capture, X key grabs for the global hot keys.
target_link_libraries(App PRIVATE platform_screengrab)
if(TARGET platform_hotkeys)
  target_link_libraries(App PRIVATE platform_hotkeys)
endif()
