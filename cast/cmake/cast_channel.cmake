# The cast channel: the network monitor observes the process's notification centre.
if(TARGET platform_notifycenter)
  target_link_libraries(dkw PUBLIC platform_notifycenter)
endif()
