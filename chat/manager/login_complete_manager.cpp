#include "manager/login_complete_manager.h"

#include "manager/heap_release.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "generated/l10n.h"
#include "manager/global_store.h"
#include "manager/im_database_manager.h"
#include "manager/im_file_net_manager.h"
#include "manager/im_http_manager.h"
#include "manager/im_message_manager.h"
#include "manager/im_usercard_manager.h"
#include "manager/update_manager.h"
#include "manager/web_socket_manager.h"
#include "models/card_model.h"
#include "models/client_config_entity.h"
#include "models/result/push_setting_response.h"
#include "models/zorvi_base_info.h"
#include "network/pb_message_parser.h"
#include "page/large_avatar_page/large_avatar_page.h"
#include "tools/notification_service.h"
#include "utils/emotion/emotion_util.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"

#include <QRandomGenerator>
#include <QSet>

#include <stdexcept>

namespace {

bool lcmLoginCompleted = false;

// The server refused the login: the sequence ends without its closing events.
struct LcmForbidden {};

std::int64_t lcmNow() {
  return platform::async::Clock::current().wallMs();
}

void lcmStepLog(const char* label, std::int64_t start) {
  Log::d(QString::fromUtf8(label) + QString::number(lcmNow() - start));
}

// The notification half of the settings; the automatic reply lives with the
// receive side.
NotificationNeighbours::Settings lcmNotificationSettings;

}  // namespace

std::int64_t LoginCompleteManager::allowRetryMs = 5000;

void SettingConfig::load() {
  StorageUtil& prefs = StorageUtil::_ins();
  NotificationNeighbours::Settings n;
  n.customSoundFile = prefs.getString(QStringLiteral("new_message_tune_file")).value_or(QString());
  n.playSound = prefs.getBool(QStringLiteral("new_message_with_tune")).value_or(true);
  n.showNotifications = prefs.getBool(QStringLiteral("new_message_with_prompt")).value_or(true);
  lcmNotificationSettings = n;

  AutoReplySettings& a = AutoReplySettings::current();
  a.enabled = prefs.getBool(QStringLiteral("enable_auto_reply")).value_or(false);
  a.mode = prefs.getString(QStringLiteral("auto_reply_mode")).value_or(QStringLiteral("0"));
  a.fromHour = int(prefs.getInt(QStringLiteral("auto_reply_from")).value_or(0));
  a.toHour = int(prefs.getInt(QStringLiteral("auto_reply_to")).value_or(24));
  a.minutesAway = int(prefs.getInt(QStringLiteral("leave_computer_beyond_minutes")).value_or(5));
  QString text = prefs.getString(QStringLiteral("leave_office_message")).value_or(QString());
  a.text = text.isEmpty() ? S::current().pc_auto_reply_hint() : text;
}

NotificationNeighbours::Settings loadedNotificationSettings() {
  return lcmNotificationSettings;
}

bool LoginCompleteManager::loginCompleted() {
  return lcmLoginCompleted;
}

void LoginCompleteManager::clearLoginCompleted() {
  lcmLoginCompleted = false;
}

QString LoginCompleteManager::verifyTokenKey() {
  const auto& info = ZorviBaseInfo::_instance();
  const QString nav = StorageUtil::_ins()
                          .getString(QStringLiteral("navConfigCurrentUrl"), true)
                          .value_or(QString());
  return info.userName + QStringLiteral("_") + info.domain + QStringLiteral("_") +
         ZorviBaseInfo::generate_MD5(nav) + QStringLiteral("_verifyToken");
}

QCoro::Task<void> LoginCompleteManager::checkSocketStatus() {
  WebSocketManager& ws = WebSocketManager::instance();
  if (!ws.hasSocket() || ws.isSocketConnected != SocketConnectStatus::yes ||
      ws.isStartTLS != SocketConnectStatus::yes || ws.isAuth != SocketConnectStatus::yes)
    throw std::runtime_error("socket is disconnected");
  co_return;
}

QCoro::Task<void> LoginCompleteManager::loadSettingConfig() {
  SettingConfig::load();
  co_return;
}

QStringList LoginCompleteManager::messagesStillSending() {
  // Files and pictures still uploading are sent once their upload ends.
  QStringList ids = UploadingMessages::ids();
  // Queued ones leave after the login; unacknowledged ones went out on this
  // connection (a drain or a new chat can come before this step).
  for (const auto* queue : {&ImMessageManager::msgModelQuene, &ImMessageManager::unacknowledged})
    for (const auto& q : *queue)
      if (q.item.msgid)
        ids << QString::fromStdString(*q.item.msgid);
  return ids;
}

QCoro::Task<void> LoginCompleteManager::updateMessageState() {
  Log::d("更新所有发送中消息设置为失败");
  const QStringList spared = messagesStillSending();
  if (spared.isEmpty()) {
    co_await IMDbManager::instance().updateMessageStateFailed();
    co_return;
  }
  // Messages the send queues or an upload still hold go out later: they are
  // not failures. The rest are failed by id, the ids bound, a bounded number
  // per statement (however many are spared).
  const QSet<QString> keep(spared.begin(), spared.end());
  platform::sql::Database db = co_await IMDbManager::instance().getDatabase();
  const platform::sql::Rows sending =
      co_await db.rawQuery("select msgid from IM_Message where status = 1", {});
  std::vector<std::string> stale;
  for (const auto& row : sending) {
    const auto id = row.find("msgid");
    if (id != row.end() && id->is_string() &&
        !keep.contains(QString::fromStdString(id->get<std::string>())))
      stale.push_back(id->get<std::string>());
  }
  constexpr std::size_t kIdsPerStatement = 900;
  for (std::size_t from = 0; from < stale.size(); from += kIdsPerStatement) {
    std::string sql = "update IM_Message set status = 0 where status = 1 and msgid in (";
    platform::sql::Args args;
    for (std::size_t i = from; i < stale.size() && i < from + kIdsPerStatement; ++i) {
      sql += i == from ? "?" : ", ?";
      args.push_back(stale[i]);
    }
    sql += ")";
    co_await db.rawUpdate(std::move(sql), std::move(args));
  }
}

QCoro::Task<void> LoginCompleteManager::getClientConfig() {
  platform::async::spawn(ImHttpManager::getClientConfig());
  co_return;
}

QCoro::Task<void> LoginCompleteManager::getVerifyToken() {
  const QString token = co_await ImHttpManager::getVerifyToken();
  if (token.isEmpty()) {
    Log::d("获取发现页认证token失败 verifyToken:");
    co_return;
  }
  Log::d("获取发现页认证token成功");
  StorageUtil::_ins().putString(verifyTokenKey(), token);
}

QCoro::Task<void> LoginCompleteManager::updateOfflineMessages() {
  Log::d("更新离线消息");
  co_await ImHttpManager::updateOfflineMessage();
  // Pages of a day's history came and went.
  releaseFreedHeap();
}

QCoro::Task<void> LoginCompleteManager::updateUserServiceConfig(bool force) {
  Log::d("更新用户配置");
  std::int64_t version = 0;
  if (!force)
    version = co_await IMDbManager::instance().selectUserConfigVersion();
  const bool changed = co_await ImHttpManager::getUserConfig(version);
  if (changed) {
    EventBus::instance().commit(QStringLiteral("update_session"), QString());
    EventBus::instance().commit(QStringLiteral("update_star_mark_user"), QString());
  }
}

QCoro::Task<void> LoginCompleteManager::getPushMsgSettings() {
  Log::d("获取推送状态");
  co_await ImHttpManager::getPushMsgSettings();
}

QCoro::Task<void> LoginCompleteManager::updateGroupList() {
  const std::int64_t t = co_await IMDbManager::instance().getLastGroupUpdataeTime();
  Log::d(QStringLiteral("获取更新群组列表 time: ") + QString::number(t));
  co_await ImHttpManager::updateGroupList(t);
  Log::d(QStringLiteral("获取更新群信息列表 time: ") + QString::number(t));
  co_await ImHttpManager::updateMucInfoList(t);
}

QCoro::Task<void> LoginCompleteManager::syncOrganizeStructure() {
  Log::d("更新组织架构");
  const std::int64_t version = co_await IMDbManager::instance().getLastestIncrementUserVersion();
  co_await ImHttpManager::getIncrementUsers(version);
}

void LoginCompleteManager::clearLog() {
  Log::clearLog();
}

void LoginCompleteManager::errorReportConfig() {
  platform::errorreport::ErrorReport::addBreadcrumb(platform::errorreport::Breadcrumb::of(
      QStringLiteral("user"), ZorviBaseInfo::_instance().getFullJid()));
}

std::int64_t LoginCompleteManager::logLevelFor(const ClientConfig* config, const QString& user) {
  std::int64_t level = 800;
  if (!config || !config->errorReport)
    return level;
  const ErrorReportConfig& section = *config->errorReport;
  if (section.defaultConfig && section.defaultConfig->logLevel)
    level = *section.defaultConfig->logLevel;
  if (section.vipusers)
    for (const Vipuser& v : *section.vipusers)
      if (v.username && QString::fromStdString(*v.username) == user && v.logLevel)
        level = *v.logLevel;
  return level;
}

void LoginCompleteManager::checkLogLevel() {
  const auto& config = ZorviNavConfig::clientConfig();
  Log::setLogLevel(
      int(logLevelFor(config ? &*config : nullptr, ZorviBaseInfo::_instance().userName)));
}

QCoro::Task<bool> checkIsAllowLogin() {
  for (;;) {
    const AllowLogin answer = co_await ZorviBaseInfo::_instance().checkIsAllowLogin();
    if (answer == AllowLogin::allowed)
      co_return true;
    if (answer == AllowLogin::forbidden) {
      platform::async::spawn(ZorviBaseInfo::_instance().logout());
      co_return false;
    }
    // No answer: ask again later while the connection lasts; a session is
    // never ended on a check that could not be made.
    Log::w(QStringLiteral("同步过程 登录检查无结果，稍后重试"));
    co_await platform::async::sleepFor(LoginCompleteManager::allowRetryMs);
    co_await LoginCompleteManager::checkSocketStatus();
  }
}

QString defaultAvatarAsset(const CardInfo& card, int pick) {
  const QString d = QString::fromStdString(card.descInfo.value_or(std::string()));
  if (d == QStringLiteral("/BELMO/热线") || d == QStringLiteral("/BELMO/智能服务助手"))
    return QStringLiteral("assets/default_avatar/default_hotline.png");
  const std::string gender = card.gender.value_or("1");
  return QStringLiteral("assets/default_avatar/default_%1_%2.png")
      .arg(gender == "1" ? QStringLiteral("male") : QStringLiteral("famale"))
      .arg(pick);
}

QCoro::Task<void> setDefaultAvatar(CardInfo card) {
  const QString asset = defaultAvatarAsset(card, int(QRandomGenerator::global()->bounded(3)));
  auto upload = uploadAvatarFile(asset, false);
  co_await std::move(upload);
}

void checkUpdate() {
  // Silent: only a forced update shows its notice.
  platform::async::spawn([]() -> QCoro::Task<void> {
    try {
      co_await UpdateManager::instance().checkUpdate(false, false);
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("检查更新失败: ") + QString::fromUtf8(e.what()));
    }
  });
}

void getDiscoverUnread() {
  platform::async::spawn(ImHttpManager::getDiscoverUnread());
}

void getTodoEnterUnread() {
  platform::async::spawn([]() -> QCoro::Task<void> { co_await ImHttpManager::getTodoNum(); });
  platform::async::spawn([]() -> QCoro::Task<void> { co_await ImHttpManager::queryTodoStatus(); });
}

void getCalendarSchedule() {
  platform::async::spawn(ImHttpManager::getCalendarSchedule());
}

namespace {

QCoro::Task<void> lcmSequence(std::int64_t& total) {
  using M = LoginCompleteManager;
  // 1-4
  StorageUtil::_ins().putBool(QStringLiteral("open_oa_within_app"), false);
  lcmLoginCompleted = true;
  Log::d("同步过程 登录完成，准备同步数据");
  total = lcmNow();
  GlobalStore::dispatch(GlobalActionCreator::updateLoginStatus("updating"));
  // 5
  std::int64_t t = lcmNow();
  const bool allowed = co_await checkIsAllowLogin();
  lcmStepLog("同步过程 checkIsAllowLogin:", t);
  if (!allowed) {
    Log::d("禁止登录");
    throw LcmForbidden{};
  }
  struct Step {
    const char* label;
    QCoro::Task<void> (*run)();
  };
  static const Step awaited[] = {
      {"同步过程 loadSettingConfig:", &M::loadSettingConfig},
      {"同步过程 updateMessageState:", &M::updateMessageState},
      {"同步过程 getClientConfig:", &M::getClientConfig},
      {"同步过程 getVerifyToken:", &M::getVerifyToken},
      {"同步过程 initEmotion:", &EmotionUtil::initEmotion},
      {"同步过程 updateOfflineMessages:", &M::updateOfflineMessages},
      {"同步过程 updateUserServiceConfig:", [] { return M::updateUserServiceConfig(false); }},
      {"同步过程 getPushMsgSettings:", &M::getPushMsgSettings},
      {"同步过程 updateGroupList:", &M::updateGroupList},
  };
  // 6-14
  for (const Step& s : awaited) {
    co_await M::checkSocketStatus();
    t = lcmNow();
    co_await s.run();
    lcmStepLog(s.label, t);
  }
  // 15
  co_await M::checkSocketStatus();
  t = lcmNow();
  platform::async::spawn(M::syncOrganizeStructure());
  lcmStepLog("同步过程 syncOrganizeStructure:", t);
  // 16
  Log::d("同步过程 login_sync_done");
  EventBus::instance().commit(QStringLiteral("login_sync_done"), QString());
  GlobalStore::dispatch(GlobalActionCreator::updateLoginStatus("update_completed"));
  // 17-21
  t = lcmNow();
  lcmStepLog("同步过程 registerPush:", t);
  checkUpdate();
  lcmStepLog("同步过程 checkUpdate:", t);
  getDiscoverUnread();
  lcmStepLog("同步过程 getDiscoverUnread:", t);
  getTodoEnterUnread();
  lcmStepLog("同步过程 getTodoEnterUnread:", t);
  getCalendarSchedule();
  lcmStepLog("同步过程 getCalendarSchedule:", t);
  // 22
  t = lcmNow();
  const QString jid = ZorviBaseInfo::_instance().getFullJid();
  ImUsercardManager& cards = ImUsercardManager::instance();
  std::optional<CardInfo> server = co_await cards._getUserInfoUseNetFirst(jid);
  CardInfo card;
  if (server) {
    card = *server;
  } else {
    card = co_await cards.getUserInfoByUserId(jid);
  }
  if (!card.headsrc.value_or(std::string()).empty()) {
    EventBus::instance().commit(QStringLiteral("SELFCARD_READY"), card);
  } else if (server) {
    // Only a server record without an avatar gets the default one; a card
    // that could not be read from the server is left alone.
    co_await setDefaultAvatar(card);
  }
  ZorviBaseInfo::_instance().nickName = QString::fromStdString(card.name.value_or(std::string()));
  lcmStepLog("同步过程 getUserInfoByUserId:", t);
  // 23-24
  co_await M::checkSocketStatus();
  M::clearLog();
  lcmStepLog("同步过程 total:", total);
  M::errorReportConfig();
  M::checkLogLevel();
}

}  // namespace

QCoro::Task<void> LoginCompleteManager::loginComplete() {
  std::int64_t total = 0;
  std::exception_ptr failure;
  QString text;
  try {
    co_await lcmSequence(total);
    co_return;
  } catch (const LcmForbidden&) {
    co_return;
  } catch (const std::exception& e) {
    failure = std::current_exception();
    text = QString::fromUtf8(e.what());
  } catch (...) {
    failure = std::current_exception();
    text = QStringLiteral("unknown error");
  }
  if (!text.contains(QLatin1String("socket is disconnected"))) {
    auto capture = platform::errorreport::ErrorReport::captureException(failure);
    co_await std::move(capture);
  }
  Log::d(QStringLiteral("同步历史发生异常，e:") + text);
  Log::d("同步过程 login_sync_done");
  EventBus::instance().commit(QStringLiteral("login_sync_done"), QString());
  GlobalStore::dispatch(GlobalActionCreator::updateLoginStatus("update_completed"));
}
