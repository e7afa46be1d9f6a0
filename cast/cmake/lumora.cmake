# Lumora, the casting program: its controllers and start-up flow (src/app_sender) as the Qt-free static library lumora_mvc (their
# tests link no Qt), and the Qt Widgets program in src/app (main.cpp and its start window).
if(NOT SUITE_WITH_QT)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test DBus)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUMORA_DBUS REQUIRED IMPORTED_TARGET dbus-1)

suite_glob_sources(LUMORA_MVC_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/src/mvc"
                   "${CMAKE_CURRENT_SOURCE_DIR}/src/app_sender")
add_library(lumora_mvc STATIC ${LUMORA_MVC_SOURCES})
target_include_directories(lumora_mvc PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_link_libraries(lumora_mvc PUBLIC dkw platform_mainthread)
suite_warnings(lumora_mvc)
# Compiled a batch of files at a time: the engine's and dkw's headers dominate each file.
set_target_properties(lumora_mvc PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
suite_add_tests(lumora_mvc DIRS "${CMAKE_CURRENT_SOURCE_DIR}/src/mvc"
                "${CMAKE_CURRENT_SOURCE_DIR}/src/app_sender"
                LIBS peers::testca peers::harness)

suite_glob_sources(LUMORA_APP_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/src/app")
list(FILTER LUMORA_APP_SOURCES EXCLUDE REGEX "/src/app/main\\.cpp$")
# The test build's own pieces (below) are no part of the program.
list(FILTER LUMORA_APP_SOURCES EXCLUDE REGEX "/src/app/testing/")
add_library(lumora_app STATIC ${LUMORA_APP_SOURCES})
target_link_libraries(lumora_app PUBLIC lumora_mvc platform_userdefaults lumora_crashhandler
                                        platform_connectivity platform_notifycenter platform_alerts
                                        platform_displaystream platform_update platform_display platform_plaintext
                                        Qt6::Widgets Qt6::DBus
                                 PRIVATE PkgConfig::LUMORA_DBUS)
set_target_properties(lumora_app PROPERTIES AUTOMOC ON)
suite_warnings(lumora_app)
# Compiled a batch of files at a time, as App is: the Qt Widgets headers dominate each file.
set_target_properties(lumora_app PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
target_compile_options(lumora_app PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)

add_executable(Lumora "${CMAKE_CURRENT_SOURCE_DIR}/src/app/main.cpp")
target_link_libraries(Lumora PRIVATE lumora_app)
# main.cpp's exit() serves every library, the plug-ins the toolkit loads later among them.
target_link_options(Lumora PRIVATE "LINKER:--export-dynamic-symbol=exit")
set_target_properties(Lumora PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
suite_warnings(Lumora)

# The crash tests' build of the program: Lumora and a switch that makes it fault in its own code
# (LUMORA_TEST_CRASH=start). The program users run is built without it, whatever the preset; a
# test reads both programs' texts to hold that (the second shows the check can see the switch).
if(SUITE_BUILD_TESTS)
  add_executable(lumora_test_crash "${CMAKE_CURRENT_SOURCE_DIR}/src/app/main.cpp"
                                   "${CMAKE_CURRENT_SOURCE_DIR}/src/app/testing/lumora_test_crash.cpp")
  target_link_libraries(lumora_test_crash PRIVATE lumora_app)
  target_link_options(lumora_test_crash PRIVATE "LINKER:--export-dynamic-symbol=exit")
  suite_warnings(lumora_test_crash)
  add_test(NAME LumoraProgram.HoldsNoTestCrashSwitch
           COMMAND /bin/sh -c "! grep -q -a LUMORA_TEST_CRASH \"$1\" && grep -q -a LUMORA_TEST_CRASH \"$2\""
                   sh "$<TARGET_FILE:Lumora>" "$<TARGET_FILE:lumora_test_crash>")
  set_tests_properties(LumoraProgram.HoldsNoTestCrashSwitch PROPERTIES LABELS unit)
endif()

suite_add_tests(lumora_app DIRS "${CMAKE_CURRENT_SOURCE_DIR}/src/app"
                LIBS Qt6::Test peers::testca peers::harness PkgConfig::LUMORA_DBUS)
if(TARGET lumora_app_e2e_tests)
  # The program e2e runs scripts/run-cast, whose sound check finds the tone sequence with it.
  add_dependencies(lumora_app_e2e_tests Lumora tone_match)
  suite_path_definitions(lumora_app_e2e_tests PRIVATE LUMORA_BIN=${CMAKE_BINARY_DIR}/bin/Lumora)
endif()
# The settings test runs the stand-in meeting client (cmake/extend_screen.cmake) with the texts
# the file names.
if(TARGET lumora_app_integration_tests AND TARGET meet_client)
  add_dependencies(lumora_app_integration_tests meet_client)
  target_compile_definitions(lumora_app_integration_tests PRIVATE
    DKW_MEET_CLIENT="$<TARGET_FILE:meet_client>")
endif()

# The hang monitor's tests run a Qt program whose loop is stamped the way Lumora's is
# (peers/hang_child).
if(TARGET lumora_crashhandler_integration_tests)
  add_executable(hang_child "${PROJECT_SOURCE_DIR}/peers/hang_child/hang_child.cpp")
  target_link_libraries(hang_child PRIVATE lumora_app lumora_crashhandler Qt6::Gui)
  target_compile_options(hang_child PRIVATE -fno-omit-frame-pointer)
  suite_warnings(hang_child)
  add_dependencies(lumora_crashhandler_integration_tests hang_child)
  target_compile_definitions(lumora_crashhandler_integration_tests PRIVATE
    HZQ_HANG_CHILD="$<TARGET_FILE:hang_child>")
endif()
