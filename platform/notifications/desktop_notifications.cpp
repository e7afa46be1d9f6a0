#include "platform/notifications/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroDBusPendingCall>

#include <utility>

namespace platform::notifications {

namespace {
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A local server answers at once; one that hangs must not keep a task forever.
constexpr int kCallTimeoutMs = 5000;

QDBusMessage busCall(const QString& method) {
  return QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", method);
}
}  // namespace

QString DesktopNotifications::defaultService() {
  const QByteArray env = qgetenv("ZORVI_NOTIFY_SERVICE");
  return env.isEmpty() ? QString::fromLatin1(kInterface) : QString::fromUtf8(env);
}

QString DesktopNotifications::defaultAppName() {
  return QStringLiteral("Zorvi");
}

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QString service, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), service_(std::move(service)) {
  if (!bus_.isConnected())
    return;
  // The server sends these to every client; only ids posted here count.
  bus_.connect(service_, kPath, kInterface, "ActionInvoked", this,
               SLOT(onActionInvoked(quint32, QString)));
  bus_.connect(service_, kPath, kInterface, "NotificationClosed", this,
               SLOT(onClosed(quint32, quint32)));
  // Whether the server takes markup in a body, asked once; posting never waits for it.
  auto* asked = new QDBusPendingCallWatcher(
      bus_.asyncCall(QDBusMessage::createMethodCall(service_, kPath, kInterface, "GetCapabilities"),
                     kCallTimeoutMs),
      this);
  connect(asked, &QDBusPendingCallWatcher::finished, this, [this, asked] {
    const QDBusMessage reply = asked->reply();
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
      bodyMarkup_ = reply.arguments().first().toStringList().contains(QLatin1String("body-markup"));
    asked->deleteLater();
  });
}

DesktopNotifications::~DesktopNotifications() {
  if (!bus_.isConnected())
    return;
  bus_.disconnect(service_, kPath, kInterface, "ActionInvoked", this,
                  SLOT(onActionInvoked(quint32, QString)));
  bus_.disconnect(service_, kPath, kInterface, "NotificationClosed", this,
                  SLOT(onClosed(quint32, quint32)));
}

QCoro::Task<bool> DesktopNotifications::available() {
  if (!bus_.isConnected())
    co_return false;
  // The object may go while the bus answers (the service swaps or drops its platform): nothing
  // of it is read after the first wait.
  const QDBusConnection bus = bus_;
  const QString service = service_;
  const QPointer<DesktopNotifications> self(this);
  // Named locals only around co_await (GCC 12 miscompiles temporaries there).
  QDBusMessage owner = busCall(QStringLiteral("NameHasOwner"));
  owner << service;
  QDBusPendingCall ownerCall = bus.asyncCall(owner, kCallTimeoutMs);
  QDBusMessage ownerReply = co_await ownerCall;
  if (!self)
    co_return false;
  if (ownerReply.type() == QDBusMessage::ReplyMessage && !ownerReply.arguments().isEmpty() &&
      ownerReply.arguments().first().toBool())
    co_return true;
  QDBusMessage names = busCall(QStringLiteral("ListActivatableNames"));
  QDBusPendingCall namesCall = bus.asyncCall(names, kCallTimeoutMs);
  QDBusMessage namesReply = co_await namesCall;
  co_return self&& namesReply.type() == QDBusMessage::ReplyMessage &&
      !namesReply.arguments().isEmpty() &&
      namesReply.arguments().first().toStringList().contains(service);
}

QCoro::Task<std::optional<quint32>> DesktopNotifications::show(Notification n) {
  if (!bus_.isConnected())
    co_return std::nullopt;
  // Until the server has said whether it takes markup, the body goes escaped: a server without
  // markup shows entities then at worst, never a picture or a link.
  const QString body = bodyMarkup_.value_or(true) ? n.body.toHtmlEscaped() : n.body;
  QDBusMessage m = QDBusMessage::createMethodCall(service_, kPath, kInterface, "Notify");
  QVariantMap hints;
  hints.insert("category", QStringLiteral("im.received"));
  hints.insert("desktop-entry", QStringLiteral("zorvi"));
  if (!n.playSound)
    hints.insert("suppress-sound", true);
  if (!n.threadIdentifier.isEmpty())
    hints.insert("x-zorvi-thread-id", n.threadIdentifier);
  // "default" is the action of a click on the notification's body.
  const QStringList actions{QStringLiteral("default"), QString()};
  m << defaultAppName() << quint32(0) << QString() << n.title << body << actions << hints
    << qint32(-1);
  QDBusPendingCall pending = bus_.asyncCall(m, kCallTimeoutMs);
  // The object may go while the server answers (the service swaps its
  // platform): then nothing is recorded.
  const QPointer<DesktopNotifications> self(this);
  QDBusMessage reply = co_await pending;
  if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    co_return std::nullopt;
  const quint32 id = reply.arguments().first().toUInt();
  open_[id] = n.payload;
  co_return id;
}

void DesktopNotifications::setResponseHandler(ResponseHandler handler) {
  handler_ = std::move(handler);
}

void DesktopNotifications::onActionInvoked(quint32 id, const QString& actionKey) {
  auto it = open_.find(id);
  if (it == open_.end() || actionKey != QLatin1String("default"))
    return;
  const QString payload = it->second;
  if (handler_)
    handler_(payload);
}

void DesktopNotifications::onClosed(quint32 id, quint32) {
  open_.erase(id);
}

}  // namespace platform::notifications
