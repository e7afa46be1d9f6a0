// The emoticon panel: every loaded package of the registry as pages of square
// grids, page dots for the current package, a tab bar of six tabs a page and
// the button to the sticker management page. A tap on an emoticon goes to the
// composer that hosts the panel.
#pragma once

#include "page/emotion_setting_manage_page/emotion_setting_manage_page.h"
#include "utils/emotion/emotion_map.h"

#include "platform/pages/page.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// What a tap on an emoticon reports to the composer.
struct EmotionTap {
  std::shared_ptr<EmotionEntity> emotionEntity;
  QString pkgId;
  QString type;  // "favor_emotion_click", "big_emotion_click" or "small_emotion_click"
};

// Page position of a paged view: the page it shows, moved by the panel's
// effects; the view follows it and reports pages the user turns to.
class EmotionPageController {
 public:
  int page() const { return page_; }
  int pageCount() const { return count_; }
  // Clamped to the pages there are (a paged view stops at its ends).
  void jumpToPage(int page);
  void animateToPage(int page) { jumpToPage(page); }
  // The view: the number of pages it holds, and who hears of a page change.
  void setPageCount(int count);
  std::function<void(int page)> onPageChanged;

 private:
  int page_ = 0;
  int count_ = 0;
};

// One page of one package's grid.
struct EmotionGridPage {
  std::shared_ptr<EmotionMap> package;
  int page = 0;
  int pageSize = 0;
  int columns = 0;
  QString tapKind;
};

struct EmotionManagerState {
  // The sticker page's state, kept in the sub-slot "emotion_setting_manage"
  // (no view builds it): it lasts as long as the panel's state.
  EmotionSettingManageState settingManageState = EmotionSettingManageState::initial();
  std::shared_ptr<EmotionPageController> pageController = std::make_shared<EmotionPageController>();
  std::shared_ptr<EmotionPageController> tabPageController =
      std::make_shared<EmotionPageController>();
  std::vector<std::shared_ptr<EmotionMap>> emotionsList;
  std::shared_ptr<EmotionMap> curEmotion;
  std::vector<EmotionGridPage> gridViewList;
  // For each package with pages, in tab order: the grid pages up to and
  // including it -> the package.
  std::vector<std::pair<int, std::shared_ptr<EmotionMap>>> pageSizeKey;
  int preIndex = 0;
  int currentPosition = 0;
  int currentPage = 0;
  double height = 280.0;
  int bottomSafeInset = 0;
  int currentTabPage = 0;
};

namespace EmotionManagerAction {
inline constexpr const char* action = "EmotionManagerAction.action";
inline constexpr const char* onPageChanged = "EmotionManagerAction.onPageChanged";  // int
// std::optional<EmotionMap>; also what the tool bar keeps for its next opening.
inline constexpr const char* setCurrentEmotionMap = "EmotionManagerAction.setCurrentEmotionMap";
inline constexpr const char* setDefaultShowEmotion = "EmotionManagerAction.setDefaultShowEmotion";
inline constexpr const char* setCurrentPosition = "EmotionManagerAction.setCurrentPosition";
inline constexpr const char* setEmotionsList = "EmotionManagerAction.setEmotionsList";
inline constexpr const char* setGridViewList = "EmotionManagerAction.setGridViewList";
inline constexpr const char* setPageSizeKey = "EmotionManagerAction.setPageSizeKey";
inline constexpr const char* setPreIndex = "EmotionManagerAction.setPreIndex";
inline constexpr const char* trunPage = "EmotionManagerAction.trunPage";  // bool: forward
inline constexpr const char* updateCurrentPage = "EmotionManagerAction.updateCurrentPage";
inline constexpr const char* updateCurrentTabPage = "EmotionManagerAction.updateCurrentTabPage";
inline constexpr const char* updateEmotion = "EmotionManagerAction.updateEmotion";  // package
}  // namespace EmotionManagerAction

class EmotionManagerActionCreator {
 public:
  using Action = platform::pages::Action;
  static Action onPageChanged(int index);
  static Action setCurrentEmotionMap(std::shared_ptr<EmotionMap> package);
  static Action setCurrentPosition(int position);
  static Action setPreIndex(int index);
  static Action trunPage(bool forward);
  static Action updateCurrentPage(int page);
  static Action updateCurrentTabPage(int page);
  static Action updateEmotion(std::shared_ptr<EmotionMap> package);
};

// The panel's state to the sticker page's state it keeps, and back.
platform::pages::Connector<EmotionManagerState, EmotionSettingManageState>
EmotionSettingManageConnector();

class EmotionManagerComponent {
 public:
  static constexpr int kTabsPerPage = 6;
  static constexpr int kTabBarHeight = 32;
  // Hears every tap, with the host's context widget (the panel).
  using TapHandler = std::function<void(QWidget* context, const EmotionTap& tap)>;
  // `broadcast` carries the package the user chose to the panel's host (the
  // tool bar keeps it for the next opening).
  static std::shared_ptr<const platform::pages::Component<EmotionManagerState>> create(
      TapHandler onTap,
      std::function<void(const platform::pages::Action&)> broadcast = nullptr);

  // The tap kind of a package's emoticons.
  static QString tapKindOf(const EmotionMap& package);
  // Grid pages of a package (ceiling of count / page size).
  static int pagesOf(const EmotionMap& package);
};
