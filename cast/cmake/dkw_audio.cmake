# dkw's engine carries sound through the outside audio engine (platform/ulvix).
if(TARGET platform_ulvix)
  target_link_libraries(dkw PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,platform_ulvix>")
endif()
