// Test equipment: a small notification server and launcher-badge listener on
// its own connection to the test's session bus, under a bus name of its own
// (tests of several processes share one bus). It records what the client sent
// and can click a notification as a user would.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace platform::notifications::testing {

struct PostedNotification {
  quint32 id = 0;
  QString appName;
  QString title;
  QString body;
  QStringList actions;
  QVariantMap hints;
};

struct BadgeUpdate {
  QString appUri;
  qint64 count = 0;
  bool visible = false;
};

class TestNotificationServer : public QObject {
  Q_OBJECT
 public:
  // Registers a fresh bus name (returned by service()); false from ok() when
  // there is no session bus.
  TestNotificationServer();
  ~TestNotificationServer() override;

  bool ok() const { return ok_; }
  QString service() const { return service_; }
  // A unique app URI for the badge signals of this test.
  QString appUri() const { return appUri_; }

  std::vector<PostedNotification> posted;
  std::vector<BadgeUpdate> badges;
  // What GetCapabilities answers.
  QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};

  // Emits ActionInvoked(id, "default") and NotificationClosed, as a server does
  // when the user clicks a notification.
  void click(quint32 id, const QString& action = QStringLiteral("default"));
  // Emits NotificationClosed(id, 2) (dismissed by the user).
  void close(quint32 id);

 private slots:
  void onBadge(const QDBusMessage& message);

 private:
  class Server;
  QDBusConnection bus_;
  QString service_;
  QString appUri_;
  Server* server_ = nullptr;
  bool ok_ = false;
};

}  // namespace platform::notifications::testing
