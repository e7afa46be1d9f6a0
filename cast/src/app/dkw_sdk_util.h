// The language test that picks the casting app's Chinese or English texts, and the computer's
// host name.
#pragma once

#include <QString>
#include <QStringList>

namespace lumora::app {

class DKWSDKUtil {
 public:
  static DKWSDKUtil& sharedInstance();
  // True exactly when the user's first preferred language begins with "zh".
  static bool isChineseLanguage();
  static bool isChineseLanguage(const QStringList& preferred);
  // The host name, decoded as UTF-8.
  static QString deviceUserName();
};

}  // namespace lumora::app
