# The media viewers: videos through Qt Multimedia (frames into a video sink),
# documents through QtPdf.
find_package(Qt6 REQUIRED COMPONENTS Multimedia Pdf PdfWidgets)
target_link_libraries(App PUBLIC Qt6::Multimedia Qt6::Pdf Qt6::PdfWidgets)

# The viewers' tests make their MP4 fixtures with FFmpeg's libraries.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MEDIA_VIEWER_TEST_AV IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
function(_zorvi_link_media_viewer_testing)
  foreach(exe App_gui_tests App_integration_tests App_e2e_tests)
    if(TARGET ${exe} AND TARGET PkgConfig::MEDIA_VIEWER_TEST_AV)
      target_link_libraries(${exe} PRIVATE PkgConfig::MEDIA_VIEWER_TEST_AV)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _zorvi_link_media_viewer_testing)
