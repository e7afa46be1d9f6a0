// The synchronisation after every IM login (and every reconnection's login):
// permission, settings, messages, configuration, emoticons, history, groups
// and the organisation, ending with "login_sync_done".
#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>

class CardInfo;
class ClientConfig;

// The in-memory notification and automatic-reply settings: the receive
// side's AutoReplySettings and the notification service's settings, loaded
// from the user's preferences after each login.
struct SettingConfig {
  static void load();
};

class LoginCompleteManager {
 public:
  // The whole sequence; never fails towards its caller.
  static QCoro::Task<void> loginComplete();

  // Throws std::runtime_error("socket is disconnected") unless the IM
  // connection is up and authenticated.
  static QCoro::Task<void> checkSocketStatus();
  static QCoro::Task<void> loadSettingConfig();
  // Marks the messages left "sending" as failed, except those the send
  // queues still hold or whose upload is still running.
  static QCoro::Task<void> updateMessageState();
  static QStringList messagesStillSending();
  static QCoro::Task<void> getClientConfig();
  static QCoro::Task<void> getVerifyToken();
  static QCoro::Task<void> updateOfflineMessages();
  static QCoro::Task<void> updateUserServiceConfig(bool force);
  static QCoro::Task<void> getPushMsgSettings();
  static QCoro::Task<void> updateGroupList();
  static QCoro::Task<void> syncOrganizeStructure();
  static void clearLog();
  static void errorReportConfig();
  static void checkLogLevel();
  // The level checkLogLevel applies for `user` under `config` (800 without one).
  static std::int64_t logLevelFor(const ClientConfig* config, const QString& user);

  // The per-user key of the discover page's token.
  static QString verifyTokenKey();
  // How long the synchronisation waits between two permission checks that
  // got no answer (a setting; tests shorten it or drive the clock).
  static std::int64_t allowRetryMs;
  // Whether the signed-in flag was set by a synchronisation (logout reads it).
  static bool loginCompleted();
  static void clearLoginCompleted();
};

// The permission check of the synchronisation: true when allowed; false when
// refused (the user is logged out). An unknown answer is asked again every
// `allowRetryMs` while the connection is up; a dropped connection ends it with
// "socket is disconnected".
QCoro::Task<bool> checkIsAllowLogin();
// Uploads a default avatar for a card without one (the upload comes with the
// personal area; until then one log line), then reloads the card.
QCoro::Task<void> setDefaultAvatar(CardInfo card);
// The default avatar the server's record should get: hotline, or by gender.
QString defaultAvatarAsset(const CardInfo& card, int pick);
void checkUpdate();
void getDiscoverUnread();
void getTodoEnterUnread();
void getCalendarSchedule();
