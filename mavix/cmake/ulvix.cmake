# The member host carries sound through the outside audio engine (components/ulvix).
if(TARGET components_ulvix)
  target_link_libraries(mx_road_host PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,components_ulvix>")
endif()
