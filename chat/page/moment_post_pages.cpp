#include "page/moment_post_pages.h"

#include "page/moment_anonymous_or_real_page/moment_anonymous_or_real_page.h"
#include "page/moment_circle_detail_page/moment_circle_detail_page.h"
#include "page/moment_circle_search_page/moment_circle_search_page.h"
#include "page/moment_mine_page/moment_mine_page.h"
#include "page/moment_my_notice_page/moment_my_notice_page.h"
#include "page/moment_send_circle_page/moment_send_circle_page.h"
#include "routers_config/route_config.h"

void registerMomentPostPages() {
  RouteConfig::attach(QStringLiteral("page/momentCircleDetailPage"),
                      MomentCircleDetailPage::create());
  RouteConfig::attach(QStringLiteral("page/momentSendCirclePage"), MomentSendCirclePage::create());
  RouteConfig::attach(QStringLiteral("page/momentAnonymousOrRealPage"),
                      MomentAnonymousOrRealPage::create());
  RouteConfig::attach(QStringLiteral("page/momentMinePage"), MomentMinePage::create());
  RouteConfig::attach(QStringLiteral("page/momentMyNoticePage"), MomentMyNoticePage::create());
  RouteConfig::attach(QStringLiteral("page/momentCircleSearchPage"),
                      MomentCircleSearchPage::create());
}
