# The QR decoding of pictures runs on ZXing; its tests make their codes with
# qrcodegen (linked once the test executables exist, at the end of this folder).
find_package(ZXing REQUIRED)
target_link_libraries(App PRIVATE ZXing::ZXing)
function(zorvi_link_qr_fixtures)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZORVI_QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
  # The gallery's tests draw codes into pictures too.
  foreach(tests App_unit_tests App_gui_tests)
    if(TARGET ${tests})
      target_link_libraries(${tests} PRIVATE PkgConfig::ZORVI_QRCODEGEN)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL zorvi_link_qr_fixtures)
