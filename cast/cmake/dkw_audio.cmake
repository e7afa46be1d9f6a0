# dkw's engine carries sound through the outside audio engine (components/ulvix).
if(TARGET components_ulvix)
  target_link_libraries(dkw PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,components_ulvix>")
endif()
