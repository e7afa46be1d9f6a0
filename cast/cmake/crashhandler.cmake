# The crash-reporting module: plain C++ without Qt (its capture side runs inside signal
# handlers). A static library that the Lumora program links; built and tested on its own here.
set(_hzq_dir "${CMAKE_CURRENT_SOURCE_DIR}/Hzq/crashhandler")
suite_glob_sources(HZQ_SOURCES "${_hzq_dir}")
if(HZQ_SOURCES)
  find_package(OpenSSL REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(Threads REQUIRED)

  find_package(PkgConfig REQUIRED)
  # Password items go to the Secret Service.
  pkg_check_modules(HZQ_SECRET REQUIRED IMPORTED_TARGET libsecret-1)

  add_library(lumora_crashhandler STATIC ${HZQ_SOURCES})
  target_include_directories(lumora_crashhandler PUBLIC "${_hzq_dir}")
  target_link_libraries(lumora_crashhandler
    PUBLIC OpenSSL::Crypto ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS}
    PRIVATE PkgConfig::HZQ_SECRET)
  suite_warnings(lumora_crashhandler)

  # The keychain tests look at the stored items themselves.
  suite_add_tests(lumora_crashhandler DIRS "${_hzq_dir}" LIBS PkgConfig::HZQ_SECRET)

  foreach(_fuzz codec_reader packet_decode response_package unzip)
    if(EXISTS "${_hzq_dir}/fuzz/${_fuzz}_fuzz.cpp")
      suite_add_fuzzer(hzq_${_fuzz}_fuzz
        SOURCES "${_hzq_dir}/fuzz/${_fuzz}_fuzz.cpp"
        LIBS lumora_crashhandler
        CORPUS "${_hzq_dir}/fuzz/${_fuzz}_corpus")
    endif()
  endforeach()
endif()
