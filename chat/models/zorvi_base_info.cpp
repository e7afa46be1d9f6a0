#include "models/zorvi_base_info.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "platform/async/clock.h"

#include <QCryptographicHash>

ZorviBaseInfo& ZorviBaseInfo::_instance() {
  static ZorviBaseInfo info;
  return info;
}

QString ZorviBaseInfo::generate_MD5(const QString& text) {
  return generate_MD5(text.toUtf8());
}

QString ZorviBaseInfo::generate_MD5(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString ZorviBaseInfo::getFullJid() const {
  return userName + QLatin1Char('@') + domain;
}

QString ZorviBaseInfo::thirdPartKeyWithValue() const {
  const QString t = QString::number(platform::async::Clock::current().wallMs());
  const QString k = generate_MD5(remoteKey + t);
  const QString plain = QStringLiteral("u=") + userName + QStringLiteral("&d=") + domain +
                        QStringLiteral("&k=") + k + QStringLiteral("&t=") + t +
                        QStringLiteral("&r=") + jidModel.resource.value_or(QString());
  return QString::fromLatin1(plain.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

bool ZorviBaseInfo::userHasLoggedIn() const {
  QString secondKey;
  switch (ZorviNavConfig::loginType) {
    case LoginType::sms:
      secondKey = Constants::PARAM_TOKEN();
      break;
    case LoginType::password:
      secondKey = Constants::PARAM_PASSWORD();
      break;
    default:
      return false;
  }
  auto& storage = StorageUtil::_ins();
  const auto name = storage.getString(Constants::PARAM_USERNAME(), true);
  const auto second = storage.getString(secondKey, true);
  Log::d(QStringLiteral("当前用户名 username: ") + name.value_or(QString()));
  return name && !name->isEmpty() && second && !second->isEmpty();
}

void ZorviBaseInfo::reset() {
  *this = ZorviBaseInfo();
}
