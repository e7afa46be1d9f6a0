#include "main/app_push_services.h"

#include "main/startup.h"
#include "manager/im_database_manager.h"
#include "manager/im_usercard_manager.h"
#include "manager/login_complete_manager.h"
#include "models/card_model.h"
#include "models/client_config_data.h"
#include "network/im_push_services.h"
#include "tools/notification_service.h"
#include "utils/event_bus.h"

#include "platform/async/spawn.h"

NotificationNeighbours::Settings loadedNotificationSettings();

namespace {

class AppPushServices : public ImPushServices, public NotificationNeighbours {
 public:
  QCoro::Task<void> syncOrganizeStructure() override {
    co_await LoginCompleteManager::syncOrganizeStructure();
  }
  QCoro::Task<void> updateUserServiceConfig(bool force) override {
    co_await LoginCompleteManager::updateUserServiceConfig(force);
  }
  QCoro::Task<QString> userCardName(QString userId) override {
    const CardInfo card = co_await ImUsercardManager::instance().getUserInfoByUserId(userId);
    co_return QString::fromStdString(card.name.value_or(std::string()));
  }
  QCoro::Task<QString> groupCardName(QString groupId) override {
    const CardInfo card = co_await ImUsercardManager::instance().getGroupInfoByGroupId(groupId);
    co_return QString::fromStdString(card.name.value_or(std::string()));
  }

  Settings settings() override { return loadedNotificationSettings(); }
  QCoro::Task<bool> notificationsSwitchedOff(QString conversationId) override {
    const std::optional<std::string> sub = conversationId.toStdString();
    const auto rows =
        co_await IMDbManager::instance().selectUserConfigByKey("kNoticeStickJidDic", sub);
    co_return !rows.empty();
  }
  QCoro::Task<std::optional<QString>> groupName(QString groupId) override {
    auto card = co_await ImUsercardManager::instance().getGroupInfoByGroupIdFromLocal(groupId);
    if (!card || !card->name)
      co_return std::nullopt;
    co_return QString::fromStdString(*card->name);
  }
  QCoro::Task<std::optional<QString>> userName(QString userId) override {
    auto card = co_await ImUsercardManager::instance().getUserInfoByUserIdFromLocal(userId);
    if (!card || !card->name)
      co_return std::nullopt;
    co_return QString::fromStdString(*card->name);
  }
};

}  // namespace

void installAppPushServices() {
  static AppPushServices services;
  ImPushServices::install(&services);
  NotificationNeighbours::install(&services);
  // The IM connection commits "login_completed" after every login; only the
  // main window's connection synchronises.
  EventBus::instance().addEvent(QStringLiteral("login_completed"),
                                [](const QString&, const std::any&, const std::any&) {
                                  if (app::isMainWindow().value_or(false))
                                    platform::async::spawn(LoginCompleteManager::loginComplete());
                                });
}
