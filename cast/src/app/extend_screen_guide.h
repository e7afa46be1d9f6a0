// The extended-screen guide (474 x 545) in four modes: 0 tells how to pick the receiver
// "启用扩展屏" in the system's mirroring menu, 1 adds a help link, 2 explains how to show the
// mirroring item in the menu bar. `DKWExtendScreenUtil` finds that item among the on-screen
// windows; on this system no window carries it (the program makes the extended display itself,
// through RandR), so the casting window centres the guide in mode 3 (kMadeByProgram), which
// tells what the program did and where the new display is, with no menu step to follow. The
// new-feature bubble (387 x 94) tells once per user that the extended screen allows the presenter
// view.
#pragma once

#include <QLabel>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

namespace lumora::base {
class Timer;
}

namespace lumora::app {

class VKMulStatusHoverButton;

class DKWExtendScreenUtil {
 public:
  // One on-screen window as the window server describes it.
  struct WindowInfo {
    QString name;
    QString owner;
    QRectF bounds;  // top-left origin of the primary screen, y down
  };
  // The mirroring item among `windows`: the first "DisplaysExtra" window of "SystemUIServer" in
  // the primary screen's menu bar, else the last such window seen, else the zero rectangle.
  static QRectF MenuBarAirplayFrame(const std::vector<WindowInfo>& windows,
                                    double first_screen_width);
  // Over the on-screen windows of this system (none carries the item).
  static QRectF getMenuBarAirplayFrame();
  static bool isEqualAndLowerThanMacOS10_11Version() { return false; }
};

class DKWExtendScreenView : public QWidget {
  Q_OBJECT

 public:
  DKWExtendScreenView(const QRectF& frame, int mode, QWidget* parent = nullptr);

  int mode() const { return mode_; }
  void switchGuideMode(int mode);
  void switchHelpGuideMode() { switchGuideMode(2); }
  static constexpr int kMadeByProgram = 3;
  // Back to mode 1, then "AirplayLogoExist" so the casting window looks for the item again.
  void backToNormalMode();
  void closeExtendScreenWindow();
  void openDisplaySystemPreference();

  QLabel* bigTitleLabel() const { return title_; }
  QLabel* tipsTextLabel() const { return tips_; }
  QLabel* tipsBigImageView() const { return guide_; }
  QString guideImageName() const { return guide_image_; }
  VKMulStatusHoverButton* confirmButton() const { return confirm_; }
  QLabel* helpLabel() const { return help_; }
  VKMulStatusHoverButton* helpButton() const { return help_button_; }
  VKMulStatusHoverButton* systemPreferenceButton() const { return preference_; }
  QLabel* menuGuideLabel() const { return menu_guide_; }
  QLabel* pleaseLabel() const { return please_; }
  QRectF partFrame(QWidget* child) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void place(QWidget* child, const QRectF& frame);
  void normalLayout();
  void modeOneLayout();
  void modeTwoLayout();
  void madeByProgramLayout();
  void setGuideImage(const QString& name);

  int mode_ = 0;
  QLabel* title_;
  QLabel* tips_;
  QLabel* tips_icon_;
  QLabel* guide_;
  QString guide_image_;
  VKMulStatusHoverButton* confirm_;
  QLabel* help_;
  QLabel* help_icon_;
  VKMulStatusHoverButton* help_button_;
  QLabel* please_;
  QLabel* menu_guide_;
  VKMulStatusHoverButton* preference_;
  bool confirm_goes_back_ = false;
};

class DKWNewFeatureView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFadeMs = 200;
  explicit DKWNewFeatureView(QWidget* parent = nullptr);
  ~DKWNewFeatureView() override;
  void closeNewFeatureWindow() { startNewFeatureViewAnimation(); }
  // Fades out in 0.2 s, then hides the window.
  void startNewFeatureViewAnimation();
  QLabel* bigTitleLabel() const { return title_; }
  QLabel* tipsTextLabel() const { return tips_; }
  VKMulStatusHoverButton* closeButton() const { return close_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
  QLabel* tips_;
  VKMulStatusHoverButton* close_;
  std::shared_ptr<base::Timer> fade_;
};

}  // namespace lumora::app
