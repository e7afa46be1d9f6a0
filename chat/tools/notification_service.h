// Local notifications of received messages: the desktop notification, the
// new-message sound, the window's attention request and the dock badge equal
// to the unread total. One service per window, started by the desktop home.
#pragma once

#include "tools/notification_player.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "models/zv_message_model.h"

namespace platform::notifications {
class DesktopNotifications;
class LauncherBadge;
}  // namespace platform::notifications

// A received message as the notification shows it.
struct NotificationMessage {
  QString conversationId;
  std::int64_t conversationType = 0;  // 1 for a group
  QString msgId;
  QString sender;  // the sender's id
  QString conversationName;
  QString text;  // the message's display text
};

// What the service asks of the parts that own messages, user configuration,
// cards, settings and the bridge. Those parts install their implementation at
// start-up; until then the calls that answer something fail (so no
// notification is invented), and the attention request sets the window's
// urgency hint itself, which is what the bridge call does on this desktop.
class NotificationNeighbours {
 public:
  virtual ~NotificationNeighbours() = default;
  static NotificationNeighbours& current();
  // Installs `n` (not owned); nullptr goes back to the stand-in.
  static void install(NotificationNeighbours* n);

  // The in-memory notification settings (loaded after login, changed by the
  // settings page): before they are loaded, their defaults.
  struct Settings {
    bool showNotifications = true;  // "new_message_with_prompt"
    bool playSound = true;          // "new_message_with_tune"
    QString customSoundFile;        // "new_message_tune_file"
  };
  virtual Settings settings();
  // Whether the user switched off this conversation's notifications (the user
  // configuration "kNoticeStickJidDic" has an entry for it).
  virtual QCoro::Task<bool> notificationsSwitchedOff(QString conversationId);
  // The message as a display record with its display text: the row of its
  // notification conversion and its one-line preview.
  virtual QCoro::Task<NotificationMessage> convertForNotification(ZVMessageModel message);
  // Card names looked up without a server call: none when no card is known.
  virtual QCoro::Task<std::optional<QString>> groupName(QString groupId);
  virtual QCoro::Task<std::optional<QString>> userName(QString userId);
  // Bridge methods "requestUserAttention" and "cancelUserAttentionRequest".
  virtual void requestUserAttention();
  virtual void cancelUserAttentionRequest();
};

class NotificationService {
 public:
  // The window's service, created on first use.
  static NotificationService& instance();
  // Drops the window's service and the attention flag (a fresh window, or between tests).
  static void reset();

  // Replaces the desktop parts before init (tests use their own bus names and
  // a recording player). Absent parts are made by init.
  struct Platform {
    std::unique_ptr<platform::notifications::DesktopNotifications> notifications;
    std::unique_ptr<platform::notifications::LauncherBadge> badge;
    std::unique_ptr<NotificationPlayer> player;
  };
  void setPlatform(Platform platform);

  QCoro::Task<void> init();
  QCoro::Task<void> showNotification(ZVMessageModel message);
  QCoro::Task<void> updateBadge(int count);
  // A click on one of this service's notifications (its payload text).
  void selectNotification(const QString& payload);

  bool enabled() const { return enabled_; }
  // The desktop part in use (null before init).
  const platform::notifications::DesktopNotifications* desktopNotifications() const {
    return platform_.notifications.get();
  }
  bool isSetUp() const { return setUp_; }

  // The text of the toast shown when notifications cannot be shown.
  static QString permissionToast();
  // The built-in new-message sound.
  static QString builtInSound();

  ~NotificationService();

 private:
  NotificationService();
  void onEvent(const QString& name, const std::any& payload);
  QCoro::Task<void> maybeNotify(ZVMessageModel message);

  bool enabled_ = false;
  bool setUp_ = false;
  Platform platform_;
  std::vector<std::pair<QString, std::uint64_t>> handles_;  // event-bus registrations
  // Cleared when the service goes, so a lookup still running touches nothing of it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
