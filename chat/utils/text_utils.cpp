#include "utils/text_utils.h"

#include "models/zorvi_base_info.h"
#include "tools/vantle_device_info.h"

#include <QRegularExpression>
#include <QUrl>

bool TextUtil::containsSqlSpecialChars(const QString& text) {
  static const QString special = QStringLiteral("()[]{}|\\'%,;=<>!/\"");
  for (const QChar c : text) {
    if (special.contains(c))
      return true;
  }
  return false;
}

bool TextUtil::containsChinese(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
      return true;
  }
  return false;
}

QStringList TextUtil::splitWithSeparator(const QString& text, const QString& separator) {
  QStringList items;
  const QRegularExpression re(QStringLiteral("(") + separator + QStringLiteral(")"));
  if (!re.isValid())
    return {text};
  qsizetype last = 0;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    if (m.capturedLength() == 0)
      continue;  // an empty match separates nothing
    if (m.capturedStart() > last)
      items.append(text.mid(last, m.capturedStart() - last));
    items.append(m.captured(0));
    last = m.capturedEnd();
  }
  if (last < text.size())
    items.append(text.mid(last));
  return items;
}

QString UrlUtils::addBaseParamsOnUrl(const QString& address) {
  const auto enc = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
  QString url = address;
  if (!url.contains(QLatin1Char('?')))
    url += QLatin1Char('?');
  if (!url.endsWith(QLatin1Char('&')) && !url.endsWith(QLatin1Char('?')))
    url += QLatin1Char('&');
  const auto& info = ZorviBaseInfo::_instance();
  if (!url.contains(QLatin1String("u=")))
    url += QStringLiteral("u=") + enc(info.userName) + QLatin1Char('&');
  if (!url.contains(QLatin1String("d=")))
    url += QStringLiteral("d=") + enc(info.domain) + QLatin1Char('&');
  if (!url.contains(QLatin1String("p=")))
    url += QStringLiteral("p=Mac&");
  if (!url.contains(QLatin1String("v=")))
    url += QStringLiteral("v=") + enc(VantleDeviceInfo::instance().buildVersion);
  return url;
}
