# The shared views: their gui tests drive widgets with Qt Test.
find_package(Qt6 REQUIRED COMPONENTS Test)
function(_zorvi_views_test_links)
  if(TARGET App_gui_tests)
    target_link_libraries(App_gui_tests PRIVATE Qt6::Test)
  endif()
endfunction()
cmake_language(DEFER CALL _zorvi_views_test_links)

# The asset images drawn for these views, as ":/assets/images/<name>.png".
file(GLOB _zorvi_view_images CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/res/assets/images/*.png")
qt_add_resources(App zorvi_view_images
  PREFIX "/"
  BASE "${CMAKE_CURRENT_SOURCE_DIR}/res"
  FILES ${_zorvi_view_images}
  # Format 1 carries no file times, so a fresh clone's generated source hits the cache.
  OPTIONS --format-version 1)
