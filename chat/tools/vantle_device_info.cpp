#include "tools/vantle_device_info.h"

#include "models/zorvi_base_info.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

namespace {
std::optional<QString> readModel() {
  for (const char* path :
       {"/sys/devices/virtual/dmi/id/product_name", "/sys/firmware/devicetree/base/model"}) {
    QFile f(QString::fromLatin1(path));
    if (f.open(QIODevice::ReadOnly)) {
      const QString model = QString::fromUtf8(f.readAll()).remove(QChar(0)).trimmed();
      if (!model.isEmpty())
        return model;
    }
  }
  return std::nullopt;
}
}  // namespace

VantleDeviceInfo& VantleDeviceInfo::instance() {
  static VantleDeviceInfo info;
  return info;
}

VantleDeviceInfo::VantleDeviceInfo() {
  platformId = getPlatformUid().value_or(QString());
  deviceType = getModel();
  systemVersion = getSystemVersion();
  appName = QCoreApplication::applicationName();
  packageName = QCoreApplication::organizationDomain();
  version = kVersion;
  buildVersion = kBuildVersion;
}

QString VantleDeviceInfo::getModel() {
  static const std::optional<QString> model = readModel();
  return model.value_or(QStringLiteral("unknown"));
}

std::optional<QString> VantleDeviceInfo::getPlatformUid() {
  const QString model = getModel();
  if (model == QLatin1String("unknown"))
    return std::nullopt;
  return model;
}

QString VantleDeviceInfo::getSystemVersion() {
  const QString v = QSysInfo::productVersion();
  return v.isEmpty() || v == QLatin1String("unknown") ? QSysInfo::kernelVersion() : v;
}

QString VantleDeviceInfo::getAndroidUniqueId() {
  const auto& info = ZorviBaseInfo::_instance();
  const QString text = getPlatformUid().value_or(QString()) + QLatin1Char('_') + info.userName +
                       QLatin1Char('_') + info.domain + QStringLiteral("_unique");
  QByteArray bytes;
  bytes.reserve(text.size());
  for (const QChar c : text)
    bytes.append(static_cast<char>(c.unicode() & 0xFF));
  return ZorviBaseInfo::generate_MD5(bytes);
}
