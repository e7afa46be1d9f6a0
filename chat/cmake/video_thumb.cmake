# The first frame of a video (FileUtil::getVideoFirstFrame) comes from the
# video-thumbnail layer.
if(TARGET platform_videothumb)
  target_link_libraries(App PRIVATE platform_videothumb)
endif()
