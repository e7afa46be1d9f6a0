# The QR decoding of pictures runs on ZXing; its tests make their codes with
# qrcodegen (linked once the test executables exist, at the end of this folder).
find_package(ZXing REQUIRED)
target_link_libraries(App PRIVATE ZXing::ZXing)
function(zorvi_link_qr_fixtures)
  if(TARGET App_unit_tests)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(ZORVI_QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
    target_link_libraries(App_unit_tests PRIVATE PkgConfig::ZORVI_QRCODEGEN)
  endif()
endfunction()
cmake_language(DEFER CALL zorvi_link_qr_fixtures)
