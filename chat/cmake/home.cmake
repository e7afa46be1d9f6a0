# The signed-in home: the emoticon packages shipped with the client (as
# ":/assets/emotion/...") and the login page's pictures.
file(GLOB_RECURSE _zorvi_emotion_assets CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/res/assets/emotion/*.xml"
  "${CMAKE_CURRENT_SOURCE_DIR}/res/assets/emotion/*.png")
qt_add_resources(App zorvi_emotion_assets
  PREFIX "/"
  BASE "${CMAKE_CURRENT_SOURCE_DIR}/res"
  FILES ${_zorvi_emotion_assets})
