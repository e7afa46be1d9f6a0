// The device and application information of the running client.
#pragma once

#include <QString>

#include <optional>

class VantleDeviceInfo {
 public:
  // The one instance; created on first use, filled at once.
  static VantleDeviceInfo& instance();

  static inline const QString kBuildVersion = QStringLiteral("2024081214");
  // The version this build ships as. The desktop gives a program no package
  // information of its own, so the build carries it: 关于, 版本信息 and the
  // feedback mails all show this one.
  static inline const QString kVersion = QStringLiteral("6.1.2");

  QString platformId;
  QString deviceName;  // stays empty
  QString deviceType;
  QString systemVersion;
  QString appName;
  QString packageName;
  QString version;
  // The client's version number: sent as "v", parsed by update checks.
  QString buildVersion;

  // "Mac": the platform name the servers know this client by.
  static QString getPlatName() { return QStringLiteral("Mac"); }
  // The machine's model (read once), or "unknown".
  static QString getModel();
  // The model, or none when the machine gives no information.
  static std::optional<QString> getPlatformUid();
  // The operating system's release, or "unknown"; read anew on each call.
  static QString getSystemVersion();
  // MD5 of platform id + "_" + user + "_" + domain + "_unique" (bytes: low 8 bits).
  static QString getAndroidUniqueId();

 private:
  VantleDeviceInfo();
};
