#include "common/url_constants.h"

#include "common/zorvi_nav_config.h"

const QString& UrlConstants::SERVICE_EMOTION_URL() {
  static const QString url = ZorviNavConfig::fileurl +
                             QStringLiteral("/file/v1/emo/d/e/config?p=") + QStringLiteral("Mac");
  return url;
}
