// The content of the more menu: a dark rounded panel with an arrow at its top edge, the
// company's name in some modes, and a column of text rows separated by thin lines. The four
// modes differ only in which rows exist and where they sit; rows a mode leaves out are never
// made.
#pragma once

#include <QLabel>

#include "app/alert_views.h"

namespace lumora::app {

class VKMulStatusHoverButton;

class ShowMoreView : public PartFrameView {
  Q_OBJECT

 public:
  enum class Mode { normal, switching, bind, qov };

  explicit ShowMoreView(const QRect& rect, QWidget* parent = nullptr)
      : ShowMoreView(rect, false, false, false, parent) {}
  static ShowMoreView* initSwitchModeWithRect(const QRect& rect, QWidget* parent = nullptr);
  static ShowMoreView* initBindModeWithRect(const QRect& rect, QWidget* parent = nullptr);
  static ShowMoreView* initQovModeWithRect(const QRect& rect, QWidget* parent = nullptr);
  ShowMoreView(const QRect& rect, bool switch_mode, bool bind_mode, bool qov_mode, QWidget* parent);

  bool switchMode() const { return switch_; }
  bool bindMode() const { return bind_; }
  bool qovMode() const { return qov_; }
  // The placement the flags choose: bind wins, then qov, then switch.
  Mode mode() const;

  QLabel* corpName() const { return corp_name_; }
  // Sets the name, shortened with an ellipsis to the label's width.
  void setCorpName(const QString& name);
  VKMulStatusHoverButton* corpSwitchBtn() const { return corp_switch_; }
  VKMulStatusHoverButton* aboutBtn() const { return about_; }
  VKMulStatusHoverButton* feedbackBtn() const { return feedback_; }
  VKMulStatusHoverButton* networkDetectBtn() const { return network_; }
  QWidget* splitLineSpecial() const { return line_special_; }
  QWidget* splitLineOne() const { return line_one_; }
  QWidget* splitLineTwo() const { return line_two_; }
  QWidget* splitLineThree() const { return line_three_; }
  QWidget* arrowImageView() const { return arrow_; }
  QWidget* bgImageView() const { return bg_; }

 private:
  void initUISetting();
  void makeConstraint();

  bool switch_, bind_, qov_;
  QWidget* arrow_ = nullptr;
  QWidget* bg_ = nullptr;
  QLabel* corp_name_ = nullptr;
  VKMulStatusHoverButton* corp_switch_ = nullptr;
  VKMulStatusHoverButton* about_ = nullptr;
  VKMulStatusHoverButton* feedback_ = nullptr;
  VKMulStatusHoverButton* network_ = nullptr;
  QWidget* line_special_ = nullptr;
  QWidget* line_one_ = nullptr;
  QWidget* line_two_ = nullptr;
  QWidget* line_three_ = nullptr;
  QString full_name_;
};

// The program's own two rows under the menu view, on the same panel: show the log folder and
// show the extended-screen guide again. Every variant of the menu carries them.
class ShowMoreAppRows : public PartFrameView {
  Q_OBJECT

 public:
  static constexpr int kHeight = 72;
  // It reaches this far up under the view above it.
  static constexpr int kOverlap = 3;
  explicit ShowMoreAppRows(QWidget* parent = nullptr);

  VKMulStatusHoverButton* logFolderBtn() const { return log_folder_; }
  VKMulStatusHoverButton* resetGuideBtn() const { return reset_guide_; }
  QWidget* splitLineTop() const { return line_top_; }
  QWidget* splitLineMiddle() const { return line_middle_; }

 private:
  VKMulStatusHoverButton* log_folder_;
  VKMulStatusHoverButton* reset_guide_;
  QWidget* line_top_;
  QWidget* line_middle_;
};

}  // namespace lumora::app
