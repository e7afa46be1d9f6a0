# The signed-in home: the emoticon packages shipped with the client (as
# ":/assets/emotion/...") and the login page's pictures.
file(GLOB_RECURSE _zorvi_emotion_assets CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/res/assets/emotion/*.xml"
  "${CMAKE_CURRENT_SOURCE_DIR}/res/assets/emotion/*.png")
qt_add_resources(App zorvi_emotion_assets
  PREFIX "/"
  BASE "${CMAKE_CURRENT_SOURCE_DIR}/res"
  FILES ${_zorvi_emotion_assets})

# The default avatars the synchronisation gives an account whose server record
# has none (as ":/assets/default_avatar/<name>.png"); drawn by the script beside them.
file(GLOB _zorvi_default_avatars CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/res/assets/default_avatar/*.png")
qt_add_resources(App zorvi_default_avatars
  PREFIX "/"
  BASE "${CMAKE_CURRENT_SOURCE_DIR}/res"
  FILES ${_zorvi_default_avatars}
  # Format 1 carries no file times, so a fresh clone's generated source hits the cache.
  OPTIONS --format-version 1)
