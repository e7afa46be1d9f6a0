#include "utils/url_utils.h"

#include "tools/file_util.h"
#include "utils/link_notice.h"
#include "utils/link_pattern.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

UrlUtils::Opener& opener() {
  static UrlUtils::Opener o;
  return o;
}

// The address a text names: a web link written without its scheme, as the
// bubbles find "www." links, is an http address; any other text as it is.
QString addressOf(const QString& text) {
  return LinkPattern::isSchemeless(text) ? QStringLiteral("http://") + text : text;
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

bool UrlUtils::isSameFolder(const QString& path, const QString& folder) {
  if (path.isEmpty() || folder.isEmpty())
    return false;
  const QString a = QFileInfo(path).canonicalFilePath();
  return !a.isEmpty() && QFileInfo(a).isDir() && a == QFileInfo(folder).canonicalFilePath();
}

bool UrlUtils::isOwnSentFile(const QString& path, const OwnSentFile& own) {
  if (own.direction != 1 || own.fileMd5.isEmpty())
    return false;
  const QString file = QFileInfo(path).canonicalFilePath();
  if (file.isEmpty() || !QFileInfo(file).isFile())
    return false;
  bool named = false;
  for (const QString& p : LocalFilePolicy::pathsNamedByBackup(own.backupInfo))
    named = named || QFileInfo(p).canonicalFilePath() == file;
  return named && FileUtil::fileToMd5(file).compare(own.fileMd5, Qt::CaseInsensitive) == 0;
}

bool UrlUtils::mayLaunch(const QString& text,
                         SchemeOrigin origin,
                         QString* why,
                         const std::optional<OwnSentFile>& own) {
  auto refuse = [&](const QString& reason) {
    if (why)
      *why = reason;
    return false;
  };
  if (text.isEmpty())
    return refuse(QStringLiteral("empty text"));
  const QUrl url(addressOf(text), QUrl::StrictMode);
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
    if (origin == SchemeOrigin::remote)
      return refuse(QStringLiteral("a local file is opened only for the user's own action"));
    if (!url.host().isEmpty())
      return refuse(QStringLiteral("a file on another host"));
    const bool settingsFolder = origin == SchemeOrigin::settingsFolderAction &&
                                (isSameFolder(url.toLocalFile(), FileUtil::userPath()) ||
                                 isSameFolder(url.toLocalFile(), FileUtil::getDownloadFilePath()));
    if (!isInsideFolder(url.toLocalFile(), FileUtil::getDownloadFilePath()) && !settingsFolder &&
        !(own && isOwnSentFile(url.toLocalFile(), *own)))
      return refuse(QStringLiteral("a file outside the download folder"));
    return true;
  }
  return refuse(QStringLiteral("scheme ") + scheme + QStringLiteral(" is not opened"));
}

QUrl UrlUtils::withoutMailAttachments(const QUrl& url) {
  if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0 || !url.hasQuery())
    return url;
  // Compared decoded, so "%61ttach" or "ATTACHMENT" go as well; mail clients split parameters at
  // ';' as well as '&', and read "attach", "attachment" and "attachments" alike.
  QStringList kept;
  bool removed = false;
  static const QRegularExpression separators(QStringLiteral("[&;]"));
  for (const QString& item : url.query(QUrl::FullyEncoded).split(separators)) {
    const QString name = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8())
                             .trimmed()
                             .toLower();
    if (name.startsWith(QLatin1String("attach"))) {
      removed = true;
      continue;
    }
    kept << item;
  }
  if (!removed)
    return url;
  QUrl out = url;
  if (kept.isEmpty())
    out.setQuery(QString());
  else
    out.setQuery(kept.join(QLatin1Char('&')), QUrl::StrictMode);
  return out;
}

bool UrlUtils::launchUri(const QString& text,
                         SchemeOrigin origin,
                         const std::optional<OwnSentFile>& own) {
  QString why;
  if (!mayLaunch(text, origin, &why, own)) {
    Log::w(QStringLiteral("launchUri refused: ") + why);
    return false;
  }
  QUrl url(addressOf(text), QUrl::StrictMode);
  // A mail client that honours them would send the named local files. Whatever the origin: a
  // user's click on a link in a received message or a QR text is still the sender's text.
  const QUrl clean = withoutMailAttachments(url);
  if (clean != url) {
    Log::w("launchUri: attachment parameters removed from a mail link");
    url = clean;
  }
  if (open(url))
    return true;
  // Nothing on this desktop took it (no browser, no mail program): the user is told, and can
  // copy the address, instead of a click that does nothing.
  Log::w(QStringLiteral("launchUri: the desktop opened nothing for a ") + url.scheme() +
         QStringLiteral(" address"));
  link_notice::show(url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded));
  return false;
}
