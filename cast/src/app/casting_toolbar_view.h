// The casting toolbar strip (706 x 40): the network signal, the elapsed casting time (paused
// stretches left out), the first receiver's name with the arrow to the list of all receivers,
// and the buttons add, extended screen, pause and end. It owns the notices around the strip:
// the network tip, the reconnect notice, the disconnect pop-up, the receiver list and the
// add-success badge, each placed on the main screen where the strip's frames put it. While the
// tip or the reconnect notice shows it asks, through "DKWToolBarForceShow", that the strip
// stays visible. Its periods (the 0.1 s time display, the fades and delays) run on the
// platform clock.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mvc/sender/casting_delegate_impl.h"

namespace lumora::base {
class Timer;
}

namespace lumora::app {

class AddCloudToolBarView;
class AddSuccessView;
class DKWCommonAlertView;
class DKWHoverLabel;
class DKWToolBarViewCloud;
class DKWWindow;
class ScreenPanel;
class VKMulStatusHoverButton;

class CastingToolbarViewCloud : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTimeRefreshMs = 100;
  static constexpr int kTipFadeMs = 1000;
  static constexpr int kReconnectShowMs = 3000;
  static constexpr int kBadgeShowMs = 2000;
  static constexpr int kBadgeFadeMs = 2000;

  explicit CastingToolbarViewCloud(QWidget* parent = nullptr);
  ~CastingToolbarViewCloud() override;

  // The bridge's UI side: each call reaches the view while it lives.
  std::shared_ptr<controller::sender::CastingUIDelegate> uiSide();

  // CastingUIDelegate.
  void onNetWorkStateTips(bool unstable);
  void onNetworkStateGridChange(int level);
  void updateReceiverMember(const std::vector<controller::sender::DKWUser>& receivers);
  void updateShowingCastingMemberName(const controller::sender::DKWUser& member);
  void onDisconnectPopup();
  void onStreamReconnect();
  // The notice under the receiver's name that one receiver has gone.
  void onReceiverLeft();
  // The notice under the strip, shown for a while, saying `text` (a reconnect, a receiver
  // gone, a cast without sound). A warning (a cast without sound) takes the network tip's
  // colour, never the reconnect's green of success.
  enum class NoticeLook { done, warning };
  void showNotice(const QString& text, NoticeLook look = NoticeLook::done);
  void onPauseButtonEnable(bool enabled);

  void setPauseButtonState(bool running);
  void setExtendButtonState(bool off);
  void onPauseButtonClicked(bool pausing);
  void onAddCastSuccess();
  void listBtnDidClick();
  void resetAddToolbar();
  void closeAllWindow();
  void showToolbarNotification(bool show, int type);
  void closeAlertView();
  void refreshUI();
  // The five-click recogniser over the receiver name (the casting window's diagnostic switch).
  void setFiveClickHandler(std::function<void()> handler);
  // A click on the area over the receiver name.
  void clickReceiverArea();

  DKWToolBarViewCloud* addBarView() const { return add_; }
  DKWToolBarViewCloud* extendBarView() const { return extend_; }
  DKWToolBarViewCloud* pauseBarView() const { return pause_; }
  DKWToolBarViewCloud* exitBarView() const { return exit_; }
  QWidget* clickTransparentView() const { return click_area_; }
  AddCloudToolBarView* addToolbar() const { return list_; }
  VKMulStatusHoverButton* listButton() const { return list_button_; }
  DKWHoverLabel* castingLabel() const { return casting_label_; }
  QLabel* showLabel() const { return time_label_; }
  // The signal icon's image name now.
  QString networkImageName() const { return network_image_; }
  ScreenPanel* networkTip() const { return tip_; }
  ScreenPanel* reconnectNotice() const { return reconnect_; }
  AddSuccessView* addSuccessView() const { return badge_; }
  DKWWindow* recoverWindow() const { return recover_window_; }
  DKWCommonAlertView* recoverView() const { return recover_view_; }
  bool networkUnstable() const { return network_unstable_; }
  // A strip frame of an element (bottom left, inside the strip).
  QRectF partFrame(QWidget* child) const;

 private:
  class Side;
  void place(QWidget* child, const QRectF& frame);
  void setNetworkImage(const QString& name);
  void fadeOutTip();
  QRectF tipFrame() const;
  QRectF reconnectFrame() const;
  QRectF listFrame() const;
  ScreenPanel* ensureTip();
  ScreenPanel* ensureReconnect();

  std::shared_ptr<Side> side_;
  std::shared_ptr<base::Timer> time_timer_;
  std::shared_ptr<base::Timer> tip_fade_;
  std::shared_ptr<base::Timer> reconnect_wait_;
  std::shared_ptr<base::Timer> reconnect_fade_;
  std::shared_ptr<base::Timer> badge_wait_;
  std::shared_ptr<base::Timer> badge_fade_;
  std::optional<int64_t> start_ms_;
  double last_in_interval_ = 0;  // seconds
  bool network_alert_show_ = false;
  bool recover_alert_show_ = false;
  bool network_unstable_ = false;
  int last_network_grid_ = 3;
  QString network_image_;
  QLabel* network_bar_;
  QLabel* time_label_;
  DKWHoverLabel* casting_label_;
  QWidget* click_area_;
  VKMulStatusHoverButton* list_button_;
  DKWToolBarViewCloud* add_;
  DKWToolBarViewCloud* extend_;
  DKWToolBarViewCloud* pause_;
  DKWToolBarViewCloud* exit_;
  QPointer<ScreenPanel> tip_;
  QPointer<ScreenPanel> reconnect_;
  QPointer<AddCloudToolBarView> list_;
  QPointer<AddSuccessView> badge_;
  QPointer<DKWWindow> recover_window_;
  DKWCommonAlertView* recover_view_ = nullptr;
  std::vector<controller::sender::DKWUser> receivers_;
};

}  // namespace lumora::app
