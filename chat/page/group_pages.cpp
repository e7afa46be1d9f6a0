#include "page/group_pages.h"

#include "page/group_card_info_page/group_card_info_page.h"
#include "page/group_join_info_page/group_join_info_page.h"
#include "page/group_manage_editors/group_manage_editors.h"
#include "page/group_member_manage_page/group_member_manage_page.h"
#include "page/group_view_all_members_page/group_members_component/group_members_component.h"
#include "page_pc/group_manage_page/group_manage_page.h"
#include "routers_config/route_config.h"

#include "platform/navigator/navigator.h"

#include <QVariant>
#include <QWidget>

void registerGroupPages() {
  RouteConfig::attach(QString::fromLatin1(GroupCardInfoPage::kRoute), GroupCardInfoPage::create());
  RouteConfig::attach(QString::fromLatin1(GroupMemberManagePage::kRoute),
                      GroupMemberManagePage::create());
  RouteConfig::attach(QString::fromLatin1(GroupViewAllMembersPage::kRoute),
                      GroupViewAllMembersPage::create());
  RouteConfig::attach(QString::fromLatin1(GroupManagePagePage::kRoute),
                      GroupManagePagePage::create());
  RouteConfig::attach(QString::fromLatin1(GroupJoinInfoPage::kRoute), GroupJoinInfoPage::create());
  for (GroupProfileField f :
       {GroupProfileField::name, GroupProfileField::notice, GroupProfileField::introduce})
    RouteConfig::attach(QString::fromLatin1(GroupManageEditors::routeOf(f)),
                        GroupManageEditors::create(f));
  RouteConfig::attach(QString::fromLatin1(GroupManageEditors::kQRCodeRoute),
                      GroupManageEditors::createQRCode());
}

void closeGroupRoute(QWidget* w, const QVariant& result) {
  auto* nav = w ? platform::navigator::Navigator::of(w) : nullptr;
  if (!nav)
    return;
  QWidget* route = w;
  while (route->parentWidget() && route->parentWidget() != nav)
    route = route->parentWidget();
  nav->popRoute(route, result);
}
