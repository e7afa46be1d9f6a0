# The in-app web page runs on Qt WebEngine with its JavaScript channels over
# QWebChannel; positions for pages come from Qt Positioning; a certificate the
# engine refuses is checked against the configured CA with OpenSSL.
find_package(Qt6 REQUIRED COMPONENTS WebEngineWidgets WebChannel Positioning)
target_link_libraries(App PUBLIC Qt6::WebEngineWidgets Qt6::WebChannel Qt6::Positioning)
target_sources(App PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/page/zorvi_webview_page/zorvi_js_channel.h")
