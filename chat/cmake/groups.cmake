# The group card's and the group QR page's codes are drawn with qrcodegen.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZORVI_GROUP_QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
target_link_libraries(App PRIVATE PkgConfig::ZORVI_GROUP_QRCODEGEN)
# The later group screens compile on their own, outside the batches.
set_source_files_properties(
  page/group_view_all_members_page/group_members_component/group_members_component.cpp
  page/group_view_all_members_page/group_members_component/group_members_component_guitest.cpp
  page_pc/group_manage_page/group_manage_page.cpp
  page_pc/group_manage_page/group_manage_page_guitest.cpp
  page/group_join_info_page/group_join_info_page.cpp
  page/group_join_info_page/group_join_info_page_guitest.cpp
  page/group_manage_editors/group_manage_editors.cpp
  page/group_manage_editors/group_manage_editors_guitest.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
