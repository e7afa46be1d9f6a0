# The start-up reports errors through the error-reporting client.
target_link_libraries(App PUBLIC platform_errorreport)
