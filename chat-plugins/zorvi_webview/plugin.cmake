# The web views run on Qt WebEngine; pages talk back through QWebChannel, and a
# certificate the engine refuses is checked against the test CA with OpenSSL.
find_package(Qt6 REQUIRED COMPONENTS WebEngineWidgets WebChannel Network)
find_package(OpenSSL REQUIRED)
set_target_properties(zorvi_webview PROPERTIES AUTOMOC ON)
target_sources(zorvi_webview PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/zorvi_webview/Classes/web_bridge_object.h")
target_link_libraries(zorvi_webview PRIVATE Qt6::WebEngineWidgets Qt6::WebChannel Qt6::Network
                      OpenSSL::Crypto)
find_package(Qt6 REQUIRED COMPONENTS Test)
set(zorvi_webview_TEST_LIBS Qt6::WebEngineWidgets Qt6::Test Qt6::Network peers::testca peers::harness)
