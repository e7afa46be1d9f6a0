#include "utils/url_utils.h"

#include "tools/file_util.h"
#include "utils/log.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace {

UrlUtils::Opener& opener() {
  static UrlUtils::Opener o;
  return o;
}

bool open(const QUrl& url) {
  if (opener())
    return opener()(url);
  return QDesktopServices::openUrl(url);
}

}  // namespace

void UrlUtils::setOpenerForTest(Opener o) {
  opener() = std::move(o);
}

bool UrlUtils::isInsideFolder(const QString& path, const QString& folder) {
  if (path.isEmpty() || folder.isEmpty())
    return false;
  const QString file = QFileInfo(path).canonicalFilePath();  // empty when missing
  const QString dir = QFileInfo(folder).canonicalFilePath();
  if (file.isEmpty() || dir.isEmpty() || !QFileInfo(file).isFile())
    return false;
  return file.startsWith(dir + QLatin1Char('/'));
}

bool UrlUtils::mayLaunch(const QString& text, SchemeOrigin origin, QString* why) {
  auto refuse = [&](const QString& reason) {
    if (why)
      *why = reason;
    return false;
  };
  if (text.isEmpty())
    return refuse(QStringLiteral("empty text"));
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty())
    return refuse(QStringLiteral("not a URI"));
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    if (url.host().isEmpty())
      return refuse(QStringLiteral("no host"));
    return true;
  }
  if (scheme == QLatin1String("mailto"))
    return true;
  if (scheme == QLatin1String("file")) {
    if (origin != SchemeOrigin::userAction)
      return refuse(QStringLiteral("a local file is opened only for the user's own action"));
    if (!url.host().isEmpty())
      return refuse(QStringLiteral("a file on another host"));
    if (!isInsideFolder(url.toLocalFile(), FileUtil::getDownloadFilePath()))
      return refuse(QStringLiteral("a file outside the download folder"));
    return true;
  }
  return refuse(QStringLiteral("scheme ") + scheme + QStringLiteral(" is not opened"));
}

bool UrlUtils::launchUri(const QString& text, SchemeOrigin origin) {
  QString why;
  if (!mayLaunch(text, origin, &why)) {
    Log::w(QStringLiteral("launchUri refused: ") + why);
    return false;
  }
  return open(QUrl(text, QUrl::StrictMode));
}
