#include "platform/notifications/launcher_badge.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <utility>

namespace platform::notifications {

QString LauncherBadge::defaultAppUri() {
  const QByteArray env = qgetenv("ZORVI_LAUNCHER_APP_URI");
  return env.isEmpty() ? QStringLiteral("application://zorvi.desktop") : QString::fromUtf8(env);
}

QString LauncherBadge::objectPath() {
  return QStringLiteral("/com/mbelmo/zorvi/LauncherEntry");
}

LauncherBadge::LauncherBadge(QDBusConnection bus, QString appUri)
    : bus_(std::move(bus)), appUri_(std::move(appUri)) {}

bool LauncherBadge::setCount(int count) {
  if (!bus_.isConnected())
    return false;
  const int shown = count < 1 ? 0 : count;
  QDBusMessage signal =
      QDBusMessage::createSignal(objectPath(), "com.canonical.Unity.LauncherEntry", "Update");
  QVariantMap properties;
  properties.insert("count", qint64(shown));
  properties.insert("count-visible", shown > 0);
  signal << appUri_ << properties;
  return bus_.send(signal);
}

}  // namespace platform::notifications
