#include "platform/notifications/testing/test_notification_server.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUuid>

#include <atomic>

namespace platform::notifications::testing {

namespace {
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

QVariantMap toMap(const QVariant& v) {
  if (v.canConvert<QDBusArgument>()) {
    QVariantMap m;
    v.value<QDBusArgument>() >> m;
    return m;
  }
  return v.toMap();
}
}  // namespace

class TestNotificationServer::Server : public QDBusVirtualObject {
 public:
  explicit Server(TestNotificationServer* owner) : owner_(owner) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String(kInterface))
      return false;
    QDBusMessage reply;
    if (message.member() == QLatin1String("Notify") && message.arguments().size() == 8) {
      const QVariantList a = message.arguments();
      PostedNotification n;
      n.id = ++nextId_;
      n.appName = a[0].toString();
      n.title = a[3].toString();
      n.body = a[4].toString();
      n.actions = a[5].toStringList();
      n.hints = toMap(a[6]);
      owner_->posted.push_back(n);
      reply = message.createReply(QVariantList{QVariant::fromValue(n.id)});
    } else if (message.member() == QLatin1String("GetCapabilities")) {
      reply = message.createReply(QVariantList{owner_->capabilities});
    } else {
      reply = message.createErrorReply(QDBusError::UnknownMethod, message.member());
    }
    connection.send(reply);
    return true;
  }

 private:
  TestNotificationServer* owner_;
  quint32 nextId_ = 0;
};

TestNotificationServer::TestNotificationServer()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QStringLiteral("test-notification-server-") +
                                             QUuid::createUuid().toString(QUuid::Id128))) {
  const QString tag = QString::number(QCoreApplication::applicationPid()) + QLatin1Char('_') +
                      QUuid::createUuid().toString(QUuid::Id128).left(12);
  service_ = QStringLiteral("com.mbelmo.zorvi.TestNotifications.p") + tag;
  appUri_ = QStringLiteral("application://zorvi-test-") + tag + QStringLiteral(".desktop");
  if (!bus_.isConnected())
    return;
  server_ = new Server(this);
  if (!bus_.registerVirtualObject(kPath, server_))
    return;
  if (!bus_.registerService(service_))
    return;
  // Every client's badge signal reaches us; keep only this test's app URI.
  bus_.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", this,
               SLOT(onBadge(QDBusMessage)));
  ok_ = true;
}

TestNotificationServer::~TestNotificationServer() {
  if (bus_.isConnected()) {
    bus_.disconnect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", this,
                    SLOT(onBadge(QDBusMessage)));
    bus_.unregisterService(service_);
    bus_.unregisterObject(kPath);
  }
  const QString name = bus_.name();
  bus_ = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(name);
  delete server_;
}

void TestNotificationServer::click(quint32 id, const QString& action) {
  QDBusMessage invoked = QDBusMessage::createSignal(kPath, kInterface, "ActionInvoked");
  invoked << id << action;
  bus_.send(invoked);
  close(id);
}

void TestNotificationServer::close(quint32 id) {
  QDBusMessage closed = QDBusMessage::createSignal(kPath, kInterface, "NotificationClosed");
  closed << id << quint32(2);
  bus_.send(closed);
}

void TestNotificationServer::onBadge(const QDBusMessage& message) {
  const QVariantList a = message.arguments();
  if (a.size() != 2 || a[0].toString() != appUri_)
    return;
  const QVariantMap p = toMap(a[1]);
  badges.push_back(
      {a[0].toString(), p.value("count").toLongLong(), p.value("count-visible").toBool()});
}

}  // namespace platform::notifications::testing
