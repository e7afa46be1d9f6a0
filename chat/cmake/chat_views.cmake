# The shared views: their gui tests drive widgets with Qt Test.
find_package(Qt6 REQUIRED COMPONENTS Test)
function(_zorvi_views_test_links)
  if(TARGET App_gui_tests)
    target_link_libraries(App_gui_tests PRIVATE Qt6::Test)
  endif()
endfunction()
cmake_language(DEFER CALL _zorvi_views_test_links)
