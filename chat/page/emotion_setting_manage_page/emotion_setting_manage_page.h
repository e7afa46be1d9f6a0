// The sticker management page ("page/emotionSettingManagePage"): the Local tab
// lists the loaded packages, deletes ticked favourites from the server's user
// configuration and removes installed packages; the Service tab lists what the
// server offers and downloads, unpacks and installs a package.
#pragma once

#include "models/client_config_data.h"
#include "models/result/service_emotion_entity.h"
#include "utils/emotion/emotion_map.h"

#include "platform/pages/page.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using ServiceEmotionPtr = std::shared_ptr<ServiceEmotionEntity>;

struct LocalEmotionState {
  std::vector<std::shared_ptr<EmotionMap>> localEmotions;
  std::shared_ptr<EmotionMap> currentEmotion;
  QStringList deleteEmotions;
};

struct ServiceEmotionState {
  // The objects are shared with the download callbacks, which change their
  // progress and presence in place.
  std::vector<ServiceEmotionPtr> serviceEmotions;
  ServiceEmotionPtr currentEmotion;
};

// The selected tab; the view's tab bar follows it.
class EmotionTabController {
 public:
  explicit EmotionTabController(int length) : length_(length) {}
  int length() const { return length_; }
  int index() const { return index_; }
  void animateTo(int index);
  std::function<void(int)> onChanged;

 private:
  int length_ = 0;
  int index_ = 0;
};

struct EmotionSettingManageState {
  LocalEmotionState localEmotionState;
  ServiceEmotionState serviceEmotionState;
  std::shared_ptr<EmotionTabController> tabController;
  QStringList tabTitles;
  static EmotionSettingManageState initial();
};

namespace EmotionSettingManageAction {
inline constexpr const char* action = "EmotionSettingManageAction.action";
inline constexpr const char* updateTabCtrl = "EmotionSettingManageAction.updateTabCtrl";
}  // namespace EmotionSettingManageAction

namespace ServiceEmotionAction {
inline constexpr const char* action = "ServiceEmotionAction.action";
inline constexpr const char* updateServiceEmotions = "ServiceEmotionAction.updateServiceEmotions";
inline constexpr const char* updateCurrentEmotion = "ServiceEmotionAction.updateCurrentEmotion";
inline constexpr const char* downloadEmotion = "ServiceEmotionAction.downloadEmotion";
inline constexpr const char* updateEmotion = "ServiceEmotionAction.updateEmotion";
}  // namespace ServiceEmotionAction

namespace LocalEmotionAction {
inline constexpr const char* action = "LocalEmotionAction.action";
inline constexpr const char* updateLocalEmotions = "LocalEmotionAction.updateLocalEmotions";
inline constexpr const char* updateCurrentEmotion = "LocalEmotionAction.updateCurrentEmotion";
inline constexpr const char* updatedeleteEmotion = "LocalEmotionAction.updatedeleteEmotion";
inline constexpr const char* deleteEmotionsFromService =
    "LocalEmotionAction.deleteEmotionsFromService";
inline constexpr const char* deleteEmotionFromLocal = "LocalEmotionAction.deleteEmotionFromLocal";
}  // namespace LocalEmotionAction

class EmotionSettingManageActionCreator {
 public:
  static platform::pages::Action updateTabCtrl(std::shared_ptr<EmotionTabController> controller);
};

class ServiceEmotionActionCreator {
 public:
  static platform::pages::Action updateServiceEmotions(std::vector<ServiceEmotionPtr> list);
  static platform::pages::Action updateCurrentEmotion(ServiceEmotionPtr entity);
  static platform::pages::Action downloadEmotion(ServiceEmotionPtr entity);
  static platform::pages::Action updateEmotion(ServiceEmotionPtr entity);
};

class LocalEmotionActionCreator {
 public:
  static platform::pages::Action updateLocalEmotions(std::vector<std::shared_ptr<EmotionMap>> l);
  static platform::pages::Action updateCurrentEmotion(std::shared_ptr<EmotionMap> package);
  static platform::pages::Action updatedeleteEmotion(QString shortcut);
  static platform::pages::Action deleteEmotionsFromService();
  static platform::pages::Action deleteEmotionFromLocal(std::shared_ptr<EmotionMap> package);
};

platform::pages::Connector<EmotionSettingManageState, LocalEmotionState> LocalEmotionConnector();
platform::pages::Connector<EmotionSettingManageState, ServiceEmotionState>
ServiceEmotionConnector();

class EmotionSettingManagePage {
 public:
  static constexpr const char* kRoute = "page/emotionSettingManagePage";
  static std::shared_ptr<platform::pages::Page<EmotionSettingManageState>> create();
  static std::shared_ptr<const platform::pages::Component<LocalEmotionState>> localTab();
  static std::shared_ptr<const platform::pages::Component<ServiceEmotionState>> serviceTab();
  // The page's state and its reducers (its tabs' included) without a view and
  // without starting anything: what a host keeps of the page in its own state.
  static std::shared_ptr<const platform::pages::Component<EmotionSettingManageState>> stateOnly();

  // The new progress when it moved more than 5 points, else none.
  static std::optional<std::int64_t> progressStep(std::int64_t received,
                                                  std::int64_t total,
                                                  std::int64_t shown);
  // The confirmation text for `count` ticked favourites.
  static QString deleteConfirmText(int count);
  // The delete button's text.
  static QString deleteButtonText(int count);
  // The user-configuration change that deletes the favourites `subkeys`.
  static QCoro::Task<ClientConfigData> favouritesDeletion(QStringList subkeys);
};

void registerEmotionSettingManagePage();
