// The casting window while a cast runs: the main window is hidden and the toolbar strip stands
// at the top centre of the main screen with its notices, beside a hidden diagnostic panel.
// It joins the running cast's controller to the screens through the casting bridge (the
// toolbar view hears the controller's UI reports, this object its logic reports), follows the
// extended-screen plug-in ("PLUGIN_EXTEND_SCREEN_UI") and display changes, and hands the cast's
// exit code to its window delegate, which decides whether the program quits.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "app/add_pin_window.h"
#include "app/casting_toolbar_controller.h"
#include "app/dkw_window.h"
#include "mvc/sender/casting_delegate_impl.h"

class QTextEdit;

class QMessageBox;

namespace lumora::base {
class Timer;
}

namespace platform::displaystream {
class MonitorWatcher;
}

namespace lumora::app {

class DKWExtendScreenView;
class DKWNewFeatureView;
class DKWWindow;
class ScreenPanel;

// The casting strip's tooltip when no sound server is there: the cast carries no sound.
inline const QString kNoSoundServerTip = QStringLiteral("未找到声音服务，本次投屏不带声音");

class CastingWindowControllerDelegate {
 public:
  virtual ~CastingWindowControllerDelegate() = default;
  virtual void castingWindowControllerDidClose(int code) = 0;
};

class CastingWindowController : public QObject,
                                public CastingViewControllerDelegate,
                                public AddPinViewControllerDelegate {
  Q_OBJECT

 public:
  // Builds the strip and the bridge and installs it on the casting controller. Display changes
  // are followed through the X server's monitors unless `watch_displays` is false (tests call
  // resetWindowFrame themselves).
  explicit CastingWindowController(std::weak_ptr<controller::sender::CastingController> controller,
                                   bool watch_displays = true,
                                   QObject* parent = nullptr);
  ~CastingWindowController() override;

  void setWindowDelegate(CastingWindowControllerDelegate* delegate) { window_delegate_ = delegate; }
  CastingToolbarViewController* toolbar() const { return toolbar_.get(); }
  controller::sender::CastingDelegateImpl* delegateImpl() const { return bridge_.get(); }

  // CastingLogicDelegate (through the bridge).
  void exitCastView(int code);
  void onAddCastSuccess();
  void onAddCastFailed(int code);
  void onTipsChanged(const QString& text);
  void onPauseButtonStateChange(bool paused);

  void onAddButtonClicked() override;
  void addCastingClicked(const QString& pin) override;
  // The add-receiver window (null until the add button is first clicked, and after a success).
  AddPinWindowController* addPinWindowController() const { return add_pin_.get(); }
  void handleExtendScreenUIEvent(int value);
  // Whether an extended display can be made here (the X server's RandR limits by default);
  // an empty function restores that default.
  static void setExtendedDisplayCheck(std::function<bool()> check);
  static bool displayCanHoldExtendedScreen();
  QMessageBox* extendScreenAlert() const;
  void resetWindowFrame();
  void postShowingToolBar();
  void receiveSleepNote();
  void uninitializeCastingController();
  void forceExit();
  // Five clicks on the receiver label.
  void showTips();
  // The guide (made on demand) and its rebuild on "AirplayLogoExist".
  DKWExtendScreenView* extendScreenView();
  void resetExtendScreenGuide();
  void resetExtendScreenWindow();
  // The once-per-user bubble under the extended-screen button.
  void showNewFeatureView();
  DKWNewFeatureView* newFeatureView();
  void startNewFeatureViewAnimation();
  static constexpr int kBubbleShowMs = 5000;
  static constexpr int kGuideResetMs = 200;

  DKWWindow* extendScreenWindow() const { return extend_window_; }
  QWidget* extendScreenArrowImageView() const { return arrow_; }
  DKWWindow* extendFeatureWindow() const { return feature_window_; }

  bool tipsShown() const { return show_tips_; }
  QTextEdit* tipsTextView() const { return tips_text_; }
  ScreenPanel* tipsPanel() const { return tips_panel_; }

 private:
  class LogicSide;
  void loadDelegateImpl();
  void freeDelegateImp();
  void removeExtendViewAndWindow();

  std::weak_ptr<controller::sender::CastingController> controller_;
  std::unique_ptr<CastingToolbarViewController> toolbar_;
  std::unique_ptr<AddPinWindowController> add_pin_;
  std::unique_ptr<controller::sender::CastingDelegateImpl> bridge_;
  std::shared_ptr<LogicSide> logic_side_;
  CastingWindowControllerDelegate* window_delegate_ = nullptr;
  bool show_tips_ = false;
  QTextEdit* tips_text_ = nullptr;
  QPointer<ScreenPanel> tips_panel_;
  int extend_token_ = 0;
  int airplay_token_ = 0;
  QPointer<DKWExtendScreenView> extend_view_;
  QPointer<QWidget> arrow_;
  QPointer<DKWWindow> extend_window_;
  QPointer<DKWNewFeatureView> feature_view_;
  QPointer<DKWWindow> feature_window_;
  QPointer<QWidget> extend_alert_;
  std::shared_ptr<base::Timer> bubble_timer_;
  std::shared_ptr<base::Timer> bubble_fade_;
  std::shared_ptr<base::Timer> guide_reset_;
  std::unique_ptr<::platform::displaystream::MonitorWatcher> monitors_;
};

}  // namespace lumora::app
