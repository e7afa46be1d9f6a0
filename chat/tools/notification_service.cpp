#include "tools/notification_service.h"

#include "common/constants.h"
#include "manager/global_store.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "provider/chat_convert.h"
#include "utils/chat_text_helper.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "platform/notifications/desktop_notifications.h"
#include "platform/notifications/launcher_badge.h"
#include "platform/notifications/window_attention.h"

#include <QCoreApplication>
#include <QFile>

#include <nlohmann/json.hpp>

#include <random>
#include <stdexcept>

namespace {

NotificationNeighbours* g_neighbours = nullptr;
std::unique_ptr<NotificationService>& slot() {
  static std::unique_ptr<NotificationService> s;
  return s;
}
// Process-wide: the window's attention is asked for at most once in its life.
bool g_attentionRequested = false;

constexpr const char* kChatAfterDb = "chat_message_rec_after_db";
constexpr const char* kGroupAfterDb = "group_message_rec_after_db";
constexpr const char* kUnreadTotal = "update_unread_total";
constexpr int kPermissionToastDelayMs = 2000;

[[noreturn]] void unavailable(const char* what) {
  throw std::runtime_error(std::string(what) + " is not available");
}

QWidget* rootWindow() {
  if (!platform::navigator::hasRootNavigator())
    return nullptr;
  return platform::navigator::rootNavigator().window();
}

// The message payloads committers use: the model itself or a shared pointer to it.
std::optional<ZVMessageModel> messageOf(const std::any& payload) {
  if (auto* m = std::any_cast<ZVMessageModel>(&payload))
    return *m;
  if (auto* p = std::any_cast<std::shared_ptr<ZVMessageModel>>(&payload); p && *p)
    return **p;
  if (auto* p = std::any_cast<std::shared_ptr<const ZVMessageModel>>(&payload); p && *p)
    return **p;
  return std::nullopt;
}

std::optional<std::int64_t> integerOf(const std::any& payload) {
  if (auto* v = std::any_cast<int>(&payload))
    return *v;
  if (auto* v = std::any_cast<std::int64_t>(&payload))
    return *v;
  if (auto* v = std::any_cast<long long>(&payload))
    return static_cast<std::int64_t>(*v);
  return std::nullopt;
}

int randomNotificationId() {
  static std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 2147483646);
  return pick(engine);
}

QString text(const std::optional<std::string>& s) {
  return s ? QString::fromStdString(*s) : QString();
}

}  // namespace

// ---- the stand-in neighbours ----

NotificationNeighbours& NotificationNeighbours::current() {
  static NotificationNeighbours standIn;
  return g_neighbours ? *g_neighbours : standIn;
}

void NotificationNeighbours::install(NotificationNeighbours* n) {
  g_neighbours = n;
}

NotificationNeighbours::Settings NotificationNeighbours::settings() {
  return {};
}

QCoro::Task<bool> NotificationNeighbours::notificationsSwitchedOff(QString) {
  unavailable("the user-configuration store (selectUserConfigByKey)");
  co_return false;
}

QCoro::Task<NotificationMessage> NotificationNeighbours::convertForNotification(
    ZVMessageModel message) {
  const std::shared_ptr<DialogueProvider> row =
      co_await ChatConvert::convertToProviderInNotification(std::move(message));
  NotificationMessage out;
  out.conversationId = text(row->xmppid);
  out.conversationType = row->conversationType;
  out.msgId = text(row->msgid);
  out.sender = text(row->mFrom);
  out.conversationName = text(row->name);
  out.text = ChatTextHelper::showContentByMsgType(text(row->content), text(row->extendInfo),
                                                  row->type.value_or(0));
  co_return out;
}

QCoro::Task<std::optional<QString>> NotificationNeighbours::groupName(QString) {
  unavailable("the card cache (getGroupInfoByGroupId)");
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NotificationNeighbours::userName(QString) {
  unavailable("the card cache (getUserInfoByUserId)");
  co_return std::nullopt;
}

void NotificationNeighbours::requestUserAttention() {
  platform::notifications::requestAttention(rootWindow());
}

void NotificationNeighbours::cancelUserAttentionRequest() {
  platform::notifications::cancelAttention(rootWindow());
}

// ---- the service ----

NotificationService::NotificationService() = default;
NotificationService::~NotificationService() {
  *alive_ = false;
  for (auto& [name, handle] : handles_)
    EventBus::instance().removeEvent(name, handle);
}

NotificationService& NotificationService::instance() {
  if (!slot())
    slot().reset(new NotificationService());
  return *slot();
}

void NotificationService::reset() {
  slot().reset();
  g_attentionRequested = false;
}

QString NotificationService::permissionToast() {
  return QStringLiteral("请打开通知，以免影响消息提醒");
}

QString NotificationService::builtInSound() {
  return QStringLiteral(":/assets/raw/msg.wav");
}

void NotificationService::setPlatform(Platform platform) {
  platform_ = std::move(platform);
}

QCoro::Task<void> NotificationService::init() {
  Log::d("NotificationService init");
  enabled_ = true;
  if (setUp_)
    co_return;
  setUp_ = true;
  if (!platform_.notifications)
    platform_.notifications = std::make_unique<platform::notifications::DesktopNotifications>();
  if (!platform_.badge)
    platform_.badge = std::make_unique<platform::notifications::LauncherBadge>();
  if (!platform_.player)
    platform_.player = NotificationPlayer::makeDefault();
  // The player's media back end ends with the application, not when this process-wide
  // service is destroyed at the process's exit: by then the toolkit's media integration is
  // gone, and tearing the player down after it crashed the client on quit.
  if (QCoreApplication* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this, alive = alive_] {
      if (*alive && platform_.player) {
        platform_.player->stop();
        platform_.player.reset();
      }
    });
  platform_.notifications->setResponseHandler([this](const QString& payload) {
    // A click arrives from the bus; its failure belongs to the guarded zone.
    try {
      selectNotification(payload);
    } catch (...) {
      platform::async::reportUnhandled(std::current_exception());
    }
  });
  // The desktop asks no permission: notifications can be shown when a
  // notification server is there.
  const auto alive = alive_;
  const bool granted = co_await platform_.notifications->available();
  if (!*alive)
    co_return;
  if (!granted) {
    platform::async::Clock::current().schedule(kPermissionToastDelayMs,
                                               [] { ToastUtils::show(permissionToast()); });
  }
  auto listener = [this](const QString& name, const std::any& payload, const std::any&) {
    onEvent(name, payload);
  };
  EventBus& bus = EventBus::instance();
  for (const char* name : {kChatAfterDb, kGroupAfterDb, kUnreadTotal})
    handles_.emplace_back(QString::fromLatin1(name), bus.addEvent(name, listener));
  NotificationPlayer* player = platform_.player.get();
  if (!player)  // released: the application ended while the bus was asked
    co_return;
  player->onCompleted = [player] {
    if (player->isPlaying())
      player->stop();
  };
}

void NotificationService::onEvent(const QString& name, const std::any& payload) {
  if (!enabled_)
    return;
  if (name == QLatin1String(kUnreadTotal)) {
    if (auto count = integerOf(payload)) {
      const int clamped = static_cast<int>(std::clamp<std::int64_t>(*count, -1, INT32_MAX));
      platform::async::spawn(updateBadge(clamped));
    }
    return;
  }
  Log::f(QStringLiteral("NotificationService 收到消息: ") + name);
  std::optional<ZVMessageModel> message = messageOf(payload);
  if (!message)
    return;
  const QString sender = JidParseUtil::parseUserAndDomain(text(message->mFrom));
  if (sender == ZorviBaseInfo::_instance().getFullJid())
    return;  // our own message from another device
  platform::async::spawn(maybeNotify(std::move(*message)));
}

QCoro::Task<void> NotificationService::maybeNotify(ZVMessageModel message) {
  const QString conversation = text(message.xmppid);
  const auto alive = alive_;
  const bool switchedOff =
      co_await NotificationNeighbours::current().notificationsSwitchedOff(conversation);
  if (switchedOff || !*alive)
    co_return;
  co_await showNotification(std::move(message));
}

QCoro::Task<void> NotificationService::showNotification(ZVMessageModel model) {
  if (!enabled_)
    co_return;
  NotificationNeighbours& n = NotificationNeighbours::current();
  const auto alive = alive_;
  const NotificationMessage m = co_await n.convertForNotification(std::move(model));
  nlohmann::ordered_json payload;
  payload["jid"] = m.conversationId.toStdString();
  payload["chatType"] = m.conversationType;
  payload["push_identifier"] = Constants::PUSH_IDENTIFIER.toStdString();
  payload["msgid"] = m.msgId.toStdString();

  QString title = m.conversationName;
  QString body = m.text;
  if (m.conversationType == 1) {
    const std::optional<QString> group = co_await n.groupName(m.conversationId);
    if (group && !group->isEmpty())
      title = *group;
    const std::optional<QString> card = co_await n.userName(m.sender);
    const QString who = card ? *card : m.sender;
    if (!who.isEmpty())
      body = who + QStringLiteral(": ") + m.text;
  }
  // The service went while a lookup ran: nothing of it is left to use.
  if (!*alive || !platform_.player)
    co_return;

  const NotificationNeighbours::Settings settings = n.settings();
  if (settings.playSound && !platform_.player->isPlaying()) {
    const bool custom =
        !settings.customSoundFile.isEmpty() && QFile::exists(settings.customSoundFile);
    platform_.player->play(custom ? settings.customSoundFile : builtInSound());
  }

  if (StorageUtil::_ins().getBool("show_new_message_strongly").value_or(false) &&
      !g_attentionRequested) {
    g_attentionRequested = true;
    n.requestUserAttention();
  }

  if (settings.showNotifications && !GlobalStore::state().windowActive) {
    platform::notifications::Notification note;
    note.id = randomNotificationId();
    note.title = title;
    note.body = body;
    note.payload = QString::fromStdString(payload.dump());
    note.playSound = false;  // the service plays its own sound
    note.threadIdentifier = Constants::IS_MULTIPLE_OPEN ? QStringLiteral("thread_id_multiple_open")
                                                        : QStringLiteral("thread_id");
    co_await platform_.notifications->show(std::move(note));
  }
}

QCoro::Task<void> NotificationService::updateBadge(int count) {
  if (!enabled_ || !platform_.badge)
    co_return;
  Log::d(QStringLiteral("NotificationService updateBadge: ") + QString::number(count));
  const int shown = count < 1 ? 0 : count;
  platform_.badge->setCount(shown);
  if (shown == 0)
    NotificationNeighbours::current().cancelUserAttentionRequest();
  co_return;
}

void NotificationService::selectNotification(const QString& payloadText) {
  if (!enabled_)
    return;
  if (payloadText.isEmpty()) {
    Log::f(QStringLiteral("点击通知 selectNotification res:") + payloadText);
    return;
  }
  // Not JSON, or not an object: throws, and the caller hands that to the zone.
  const nlohmann::json payload = nlohmann::json::parse(payloadText.toStdString());
  if (!payload.is_object())
    throw std::invalid_argument("notification payload is not a JSON object");
  auto textField = [&](const char* key) {
    auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                  : QString();
  };
  const QString jid = textField("jid");
  if (textField("push_identifier") != Constants::PUSH_IDENTIFIER)
    return;  // posted by another instance of the client
  std::int64_t type = 0;
  if (auto it = payload.find("chatType"); it != payload.end()) {
    if (it->is_number_integer())
      type = it->get<std::int64_t>();
    else if (it->is_string())
      type = QString::fromStdString(it->get<std::string>()).toLongLong();
  }
  const Conversation conversation = Conversation::temporary(JidParseUtil::groupIdToJid(jid), type);
  EventBus::instance().commit("create_temp_and_scrollto_session", conversation);
  Log::f(QStringLiteral("点击跳转到指定会话 conversation:") + conversation.describe());
}
