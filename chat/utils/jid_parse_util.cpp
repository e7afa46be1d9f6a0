#include "utils/jid_parse_util.h"

#include "common/zorvi_nav_config.h"
#include "models/zorvi_base_info.h"

QString JidParseUtil::parseId(const QString& jid) {
  const qsizetype at = jid.indexOf(QLatin1Char('@'));
  return at < 0 ? jid : jid.left(at);
}

QString JidParseUtil::parseUserAndDomain(const QString& jid) {
  const qsizetype slash = jid.indexOf(QLatin1Char('/'));
  return slash < 0 ? jid : jid.left(slash);
}

QString JidParseUtil::parseDomain(const std::optional<QString>& maybeJid) {
  if (!maybeJid)
    return QString();
  const QString& jid = *maybeJid;
  qsizetype a = jid.indexOf(QLatin1Char('@'));
  // Only a "@conference." at the first "@" makes a group JID; one further on
  // belongs to a resource.
  static const QString conference = QStringLiteral("@conference.");
  if (a >= 0 && jid.mid(a, conference.size()) == conference)
    a += conference.size() - 1;
  const qsizetype b = jid.indexOf(QLatin1Char('/'));
  if (b < 1) {
    if (a != -1)
      return jid.mid(a + 1);
    return ZorviBaseInfo::_instance().domain;
  }
  if (a >= b)
    return jid.left(b);
  return jid.mid(a + 1, b - a - 1);
}

QString JidParseUtil::parseGroupDomain(const QString& jid) {
  const qsizetype at = jid.indexOf(QLatin1Char('@'));
  if (at < 0)
    return QString();
  const qsizetype slash = jid.indexOf(QLatin1Char('/'), at + 1);
  return slash < 0 ? jid.mid(at + 1) : jid.mid(at + 1, slash - at - 1);
}

QString JidParseUtil::usernameToJid(const QString& name) {
  if (name.isEmpty() || name.contains(QLatin1Char('@')))
    return name;
  return name + QLatin1Char('@') + ZorviNavConfig::domain;
}

QString JidParseUtil::groupIdToJid(const QString& id) {
  if (id.isEmpty() || id.contains(QLatin1Char('@')))
    return id;
  return id + QStringLiteral("@conference.") + ZorviBaseInfo::_instance().domain;
}

QString JidParseUtil::fillUrlWithNavconfig(const QString& path) {
  if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://")) ||
      path.startsWith(QLatin1String("file://")))
    return path;
  return ZorviNavConfig::fileurl +
         (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
}
