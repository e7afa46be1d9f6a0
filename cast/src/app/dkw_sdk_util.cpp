#include "app/dkw_sdk_util.h"

#include <unistd.h>

#include <QLocale>
#include <climits>
#include <vector>

namespace lumora::app {

DKWSDKUtil& DKWSDKUtil::sharedInstance() {
  static DKWSDKUtil instance;
  return instance;
}

bool DKWSDKUtil::isChineseLanguage(const QStringList& preferred) {
  return !preferred.isEmpty() && preferred.first().startsWith(QStringLiteral("zh"));
}

bool DKWSDKUtil::isChineseLanguage() {
  return isChineseLanguage(QLocale::system().uiLanguages());
}

QString DKWSDKUtil::deviceUserName() {
  long max = ::sysconf(_SC_HOST_NAME_MAX);
  std::vector<char> buf(static_cast<size_t>(max > 0 ? max : HOST_NAME_MAX) + 1, '\0');
  if (::gethostname(buf.data(), buf.size() - 1) != 0)
    return QString();
  return QString::fromUtf8(buf.data());
}

}  // namespace lumora::app
