# The IM connection watches the computer's network through the connectivity layer.
target_link_libraries(App PUBLIC platform_connectivity)
