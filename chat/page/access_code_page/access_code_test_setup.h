// What the door card's tests share: the mobile pages on their routes, the card
// exchange pointed at the REST peer with a stored verify token, and no card id
// left from an earlier case.
#pragma once

#include "common/zorvi_nav_config.h"
#include "page/access_code_page/access_code_page.h"
#include "page/mobile_home_pages.h"
#include "tools/net_settings.h"
#include "utils/storage_util.h"

#include <QString>

namespace access_code_test {

inline void pointTheCardAt(const QString& restBase) {
  registerMobileHomePages();
  ZorviNavConfig::leaderurl = restBase + "/leader";
  NetSettings::setImServiceUrl(restBase);
  StorageUtil::_ins().putString(StorageUtil::_ins().verifyTokenKey(), "vt-demo");
  StorageUtil::_ins().removeValue(AccessCodePage::kCardIdKey);
}

}  // namespace access_code_test
