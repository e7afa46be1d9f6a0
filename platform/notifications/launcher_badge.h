// The dock badge: the count on the application's launcher icon, sent as the
// launcher-entry signal (com.canonical.Unity.LauncherEntry Update) that docks
// and panels listen for. A signal that nobody listens to is simply dropped.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace platform::notifications {

class LauncherBadge {
 public:
  // "application://zorvi.desktop", or "ZORVI_LAUNCHER_APP_URI" from the environment.
  static QString defaultAppUri();

  explicit LauncherBadge(QDBusConnection bus = QDBusConnection::sessionBus(),
                         QString appUri = defaultAppUri());

  // A positive count shows it; 0 or less removes the badge.
  // Returns whether the signal went out on the bus.
  bool setCount(int count);

  // The object path the signal is sent from.
  static QString objectPath();

 private:
  QDBusConnection bus_;
  QString appUri_;
};

}  // namespace platform::notifications
