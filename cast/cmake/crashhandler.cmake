# The crash-reporting module: plain C++ without Qt (its capture side runs inside signal
# handlers). A static library that the Lumora program links; built and tested on its own here.
set(_hzq_dir "${CMAKE_CURRENT_SOURCE_DIR}/Hzq/crashhandler")
suite_glob_sources(HZQ_SOURCES "${_hzq_dir}")
# The module's programs have their own targets below.
list(FILTER HZQ_SOURCES EXCLUDE REGEX "/programs/")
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
    PUBLIC dkw OpenSSL::Crypto ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS}
    PRIVATE PkgConfig::HZQ_SECRET)
  suite_warnings(lumora_crashhandler)
  # Compiled a batch of files at a time: the files share most of their headers.
  set_target_properties(lumora_crashhandler PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(lumora_crashhandler PRIVATE
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  # Stacks are walked by frame pointers at a crash.
  target_compile_options(lumora_crashhandler PRIVATE -fno-omit-frame-pointer)

  # The saver: makes the crash record outside the crashing program; installed beside Lumora.
  add_executable(lumora_crash_saver "${_hzq_dir}/programs/lumora_crash_saver.cpp")
  target_link_libraries(lumora_crash_saver PRIVATE lumora_crashhandler)
  suite_warnings(lumora_crash_saver)
  # Every library of the casting app's own code keeps frame pointers, so the walk at a crash
  # sees all of its frames: the program and every target of this build in its link closure,
  # however it is linked (whole archives and other link features are generator expressions
  # around the name), found through the targets' link libraries (the targets are made after this
  # file, hence at the end of the configuration).
  option(HZQ_KEEP_FRAME_POINTERS "Casting-app libraries keep frame pointers for crash stacks" ON)
  function(_hzq_link_items target out)
    set(_items)
    get_target_property(_type ${target} TYPE)
    set(_props INTERFACE_LINK_LIBRARIES)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND _props LINK_LIBRARIES)
    endif()
    foreach(_prop ${_props})
      get_target_property(_deps ${target} ${_prop})
      if(NOT _deps)
        continue()
      endif()
      # "$<LINK_LIBRARY:WHOLE_ARCHIVE,a,b>", "$<LINK_ONLY:a>", "$<$<CONFIG:X>:a>": the names
      # are the words between the expressions' brackets and commas, after a "KEYWORD:".
      string(REPLACE "$<" ";" _deps "${_deps}")
      string(REPLACE ">" ";" _deps "${_deps}")
      string(REPLACE "," ";" _deps "${_deps}")
      foreach(_word ${_deps})
        if(_word MATCHES "^::@")
          continue()  # the marker of a link made from another folder
        endif()
        if(_word MATCHES "^[A-Za-z_]+:([^:].*)$")
          set(_word "${CMAKE_MATCH_1}")
        endif()
        if(TARGET "${_word}")
          list(APPEND _items "${_word}")
        endif()
      endforeach()
    endforeach()
    set(${out} ${_items} PARENT_SCOPE)
  endfunction()
  function(_hzq_own_link_closure target out)
    set(_seen ${${out}})
    _hzq_link_items(${target} _deps)
    foreach(_dep ${_deps})
      get_target_property(_aliased ${_dep} ALIASED_TARGET)
      if(_aliased)
        set(_dep ${_aliased})
      endif()
      get_target_property(_imported ${_dep} IMPORTED)
      if(NOT _imported AND NOT _dep IN_LIST _seen)
        list(APPEND _seen ${_dep})
        _hzq_own_link_closure(${_dep} _seen)
      endif()
    endforeach()
    set(${out} ${_seen} PARENT_SCOPE)
  endfunction()
  function(_hzq_keep_frame_pointers)
    set(_own)
    foreach(_t Lumora lumora_test_crash lumora_crash_saver)
      if(TARGET ${_t})
        list(APPEND _own ${_t})
        _hzq_own_link_closure(${_t} _own)
      endif()
    endforeach()
    foreach(_t ${_own})
      get_target_property(_type ${_t} TYPE)
      if(HZQ_KEEP_FRAME_POINTERS AND NOT _type STREQUAL "INTERFACE_LIBRARY")
        target_compile_options(${_t} PRIVATE -fno-omit-frame-pointer)
      endif()
    endforeach()
    if(TARGET Lumora)
      set_target_properties(lumora_crash_saver PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:Lumora>")
      add_dependencies(Lumora lumora_crash_saver)
    endif()
    # The crash tests run the program's test build (cmake/lumora.cmake), which can crash in its
    # own code; the program itself has no such switch.
    if(TARGET lumora_crashhandler_integration_tests AND TARGET lumora_test_crash)
      add_dependencies(lumora_crashhandler_integration_tests lumora_test_crash)
      target_compile_definitions(lumora_crashhandler_integration_tests PRIVATE
        HZQ_LUMORA_BIN="$<TARGET_FILE:lumora_test_crash>")
    endif()
    # The check reads the generated build itself (the link lines and every object's flags), so
    # it holds whatever the walk above missed; the flags the whole build sets are left out.
    if(SUITE_BUILD_TESTS AND HZQ_KEEP_FRAME_POINTERS AND CMAKE_GENERATOR MATCHES "Ninja")
      string(TOUPPER "${CMAKE_BUILD_TYPE}" _config)
      set(_fp_flags)
      foreach(_lang C CXX)
        list(APPEND _fp_flags --global-flags
             "${CMAKE_${_lang}_FLAGS} ${CMAKE_${_lang}_FLAGS_${_config}}")
      endforeach()
      foreach(_t Lumora lumora_crash_saver)
        if(TARGET ${_t})
          add_test(NAME FramePointers.${_t}KeepsThemInEveryObject
                   COMMAND /usr/bin/python3 -B
                           "${PROJECT_SOURCE_DIR}/cast/cmake/scripts/check_frame_pointers.py"
                           "${CMAKE_BINARY_DIR}"
                           "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${_t}>,${CMAKE_BINARY_DIR}>"
                           ${_fp_flags})
          set_tests_properties(FramePointers.${_t}KeepsThemInEveryObject PROPERTIES LABELS unit)
        endif()
      endforeach()
      add_test(NAME FramePointers.TheCheckFindsAnObjectWithout
               COMMAND /usr/bin/python3 -B
                       "${PROJECT_SOURCE_DIR}/cast/cmake/scripts/check_frame_pointers.py"
                       --self-test)
      set_tests_properties(FramePointers.TheCheckFindsAnObjectWithout PROPERTIES LABELS unit)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _hzq_keep_frame_pointers)

  # The keychain tests look at the stored items themselves.
  suite_add_tests(lumora_crashhandler DIRS "${_hzq_dir}"
                  LIBS PkgConfig::HZQ_SECRET peers::testca peers::harness)

  # The program the crash tests run and let crash.
  if(SUITE_BUILD_TESTS)
    add_executable(crash_child "${_hzq_dir}/programs/crash_child.cpp")
    target_link_libraries(crash_child PRIVATE lumora_crashhandler Threads::Threads)
    target_compile_options(crash_child PRIVATE -fno-omit-frame-pointer)
    suite_warnings(crash_child)
    # The library whose loading never ends: it holds the loader's lock while the child crashes.
    add_library(crash_child_hold MODULE "${_hzq_dir}/programs/crash_child_hold.cpp")
    suite_warnings(crash_child_hold)
    add_dependencies(crash_child crash_child_hold)
    target_compile_definitions(crash_child PRIVATE
      HZQ_HOLD_LIBRARY="$<TARGET_FILE:crash_child_hold>")
    if(TARGET lumora_crashhandler_integration_tests)
      add_dependencies(lumora_crashhandler_integration_tests crash_child lumora_crash_saver)
      target_compile_definitions(lumora_crashhandler_integration_tests PRIVATE
        HZQ_CRASH_CHILD="$<TARGET_FILE:crash_child>"
        HZQ_CRASH_SAVER="$<TARGET_FILE:lumora_crash_saver>")
    endif()
  endif()

  foreach(_fuzz codec_reader packet_decode response_package unzip)
    if(EXISTS "${_hzq_dir}/fuzz/${_fuzz}_fuzz.cpp")
      suite_add_fuzzer(hzq_${_fuzz}_fuzz
        SOURCES "${_hzq_dir}/fuzz/${_fuzz}_fuzz.cpp"
        LIBS lumora_crashhandler
        CORPUS "${_hzq_dir}/fuzz/${_fuzz}_corpus")
    endif()
  endforeach()
endif()
