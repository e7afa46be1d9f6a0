// Local notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Where no server runs,
// posting does nothing and says so in its result; a click on a notification
// that this object posted comes back as that notification's payload.
//
//   DesktopNotifications notes;
//   notes.setResponseHandler([](const QString& payload) { ... });
//   std::optional<quint32> id = co_await notes.show({.title = "Ann", .body = "hi"});
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>

namespace platform::notifications {

struct Notification {
  int id = 0;  // the caller's own number for it
  QString title;
  QString body;
  QString payload;  // handed back when the user clicks the notification
  QString threadIdentifier;
  // The server plays its own sound unless this is false.
  bool playSound = true;
};

class DesktopNotifications : public QObject {
  Q_OBJECT
 public:
  // The bus name of the notification server: "org.freedesktop.Notifications",
  // or "ZORVI_NOTIFY_SERVICE" from the environment (tests run their own server).
  static QString defaultService();
  // The application name the server shows ("Zorvi").
  static QString defaultAppName();

  explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QString service = defaultService(),
                                QObject* parent = nullptr);
  ~DesktopNotifications() override;

  // Whether a notification server is there (running, or startable by the bus).
  QCoro::Task<bool> available();
  // Posts a notification; the server's id, or none when no server took it. The body is escaped
  // unless the server has said it takes no markup: a message's words are shown as written.
  QCoro::Task<std::optional<quint32>> show(Notification notification);

  // Called with the payload of a posted notification that the user clicked.
  using ResponseHandler = std::function<void(const QString& payload)>;
  void setResponseHandler(ResponseHandler handler);

  // Whether the server takes markup in a body, once it has said.
  std::optional<bool> bodyMarkup() const { return bodyMarkup_; }

  // Notifications posted and not yet closed by the server.
  std::size_t openCount() const { return open_.size(); }
  // The payload of an open notification, by the server's id.
  std::optional<QString> payloadOf(quint32 id) const {
    auto it = open_.find(id);
    return it == open_.end() ? std::nullopt : std::optional<QString>(it->second);
  }

 private slots:
  void onActionInvoked(quint32 id, const QString& actionKey);
  void onClosed(quint32 id, quint32 reason);

 private:
  QDBusConnection bus_;
  QString service_;
  ResponseHandler handler_;
  std::map<quint32, QString> open_;  // server id -> payload
  std::optional<bool> bodyMarkup_;   // the server's "body-markup", once it answered
};

}  // namespace platform::notifications
