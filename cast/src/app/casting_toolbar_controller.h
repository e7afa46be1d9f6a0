// The casting toolbar strip's controller: the strip is its own frameless window at the top
// centre of the main screen, kept above other windows. It turns the four buttons' clicks into
// calls of the running cast's controller and into the strip's look, slides the strip up out
// of sight (5 points stay on the screen) when the pointer leaves it and back when the pointer
// touches the top edge above it, and ends the cast when the computer goes to sleep. The
// pointer check (every 0.1 s) and the delayed hides run on the platform clock.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "app/screen_panel.h"
#include "app/toolbar_button.h"

namespace lumora::base {
class Timer;
}
namespace lumora::controller::sender {
class CastingController;
}

namespace lumora::app {

class CastingToolbarViewCloud;

class CastingViewControllerDelegate {
 public:
  virtual ~CastingViewControllerDelegate() = default;
  virtual void onAddButtonClicked() = 0;
};

// The strip's window: the background image under the toolbar view.
class CastingStripWindow : public ScreenPanel {
  Q_OBJECT

 public:
  using ScreenPanel::ScreenPanel;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class CastingToolbarViewController : public QObject, public DKWToolBarDelegate {
  Q_OBJECT

 public:
  static constexpr int kCheckMs = 100;
  static constexpr int kFirstHideDelayMs = 2000;
  static constexpr int kLaterHideDelayMs = 200;
  static constexpr int kSlideMs = 1000;

  explicit CastingToolbarViewController(QObject* parent = nullptr);
  ~CastingToolbarViewController() override;

  void setController(std::weak_ptr<controller::sender::CastingController> controller) {
    controller_ = std::move(controller);
  }
  void setDelegate(CastingViewControllerDelegate* delegate) { delegate_ = delegate; }
  void setPointerSource(PointerSource source) { pointer_ = std::move(source); }
  CastingToolbarViewCloud* toolbarView() const { return toolbar_view_; }
  // The strip's window (the controller's view).
  CastingStripWindow* view() const { return view_; }

  void toolBarDidClick(const QString& title) override;
  void postShowingToolBar();
  void hideShowingToolBar();
  void setHidden(bool hidden);
  void onPauseButtonStateChange(bool paused);
  void setExtendScreenButtonDisable();
  void onAddCastSuccess();
  void exitToolbarView();
  void forceExit();
  void receiveSleepNote();
  void applicationWillTerminate();
  void forceToolbarShow(bool force);
  void onTimeCheckAnimation();
  // The strip's frame for the shown (y = H - 40) or hidden (y = H - 5) place on the screen.
  static QRectF StripFrame(bool hidden);

  bool isHidden() const { return hidden_; }
  bool isScreenSharing() const { return screen_sharing_; }
  bool intervalFlag() const { return interval_flag_; }
  bool isExtendScreenEnabled() const { return extend_enabled_; }
  bool forceShowToolbar() const { return force_show_; }
  int postToolBarTimes() const { return post_times_; }
  bool checking() const;
  // A delayed hide is pending.
  bool hidePending() const;

 private:
  void requestShow();
  void cancelHides();

  std::weak_ptr<controller::sender::CastingController> controller_;
  CastingViewControllerDelegate* delegate_ = nullptr;
  QPointer<CastingStripWindow> view_;
  CastingToolbarViewCloud* toolbar_view_ = nullptr;
  PointerSource pointer_;
  std::shared_ptr<base::Timer> check_timer_;
  std::shared_ptr<base::Timer> hide_timer_;
  std::shared_ptr<base::Timer> first_show_;
  std::shared_ptr<base::Timer> second_show_;
  bool hidden_ = false;
  bool screen_sharing_ = true;
  bool interval_flag_ = true;
  int post_times_ = 0;
  bool extend_enabled_ = false;
  bool force_show_ = false;
  bool checking_ = false;
  bool hide_pending_ = false;
  int force_token_ = 0;
};

}  // namespace lumora::app
