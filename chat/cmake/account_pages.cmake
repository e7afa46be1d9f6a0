# The account pages' two agreement documents, as ":/assets/html/<name>.html"
# (the privacy page loads them into its web view as data addresses).
file(GLOB _zorvi_account_html CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/res/assets/html/*.html")
qt_add_resources(App zorvi_account_html
  PREFIX "/"
  BASE "${CMAKE_CURRENT_SOURCE_DIR}/res"
  FILES ${_zorvi_account_html}
  # Format 1 carries no file times, so a fresh clone's generated source hits the cache.
  OPTIONS --format-version 1)
