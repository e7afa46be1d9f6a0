// The casting app's drawn prompts. `DKWAlertView` is the notice with a big title, optional
// small tips and up to three buttons (492 x 216), shown in a borderless window of its own.
// `DKWCommonAlertView` is the prompt with a title, a wrapped message, one or two large image
// buttons and a small close button (460 wide, its host gives the height). Frames are kept in
// the bottom-left form and laid out again when the view's height changes.
#pragma once

#include <QHash>
#include <QLabel>
#include <QRectF>
#include <QWidget>
#include <functional>

namespace lumora::app {

class VKMulStatusHoverButton;

// A view whose children are placed by bottom-left frames.
class PartFrameView : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  void place(QWidget* child, const QRectF& bottom_left_frame);
  QRectF partFrame(QWidget* child) const { return frames_.value(child); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  QString background_;

 private:
  QHash<QWidget*, QRectF> frames_;
};

class DKWAlertView : public PartFrameView {
  Q_OBJECT

 public:
  explicit DKWAlertView(QWidget* parent = nullptr);

  void setAlertType(int type, const QString& big_title, const QString& small_tips);
  int currentType() const { return current_type_; }
  QLabel* alertTitleLabel() const { return title_; }
  QLabel* smallTipsLabel() const { return tips_; }
  VKMulStatusHoverButton* closeButton() const { return close_; }
  VKMulStatusHoverButton* confirmButton() const { return confirm_; }
  VKMulStatusHoverButton* cancelButton() const { return cancel_; }
  // Hides the view's window; it stays for a later show.
  void cancelView();
  void exitApp();

 private:
  int current_type_ = 0;
  QLabel* title_;
  QLabel* tips_;
  VKMulStatusHoverButton* close_;
  VKMulStatusHoverButton* confirm_;
  VKMulStatusHoverButton* cancel_;
};

class DKWCommonAlertView : public PartFrameView {
  Q_OBJECT

 public:
  using Block = std::function<void()>;
  explicit DKWCommonAlertView(QWidget* parent = nullptr);

  // Sets the message and answers the height it needs (one line: 27).
  qint64 calculateTextFieldHeightWithContent(const QString& content);
  void setTitleString(const QString& title,
                      const QString& content,
                      const QString& confirm,
                      Block confirm_block,
                      const QString& cancel,
                      Block cancel_block);
  void setTitleString(const QString& title,
                      const QString& content,
                      const QString& cancel,
                      Block cancel_block);
  void confirmBtnDidClick();
  void cancelBtnDidClick();

  QLabel* titleLabel() const { return title_; }
  QLabel* alertContentLabel() const { return content_; }
  VKMulStatusHoverButton* confirmButton() const { return confirm_; }
  VKMulStatusHoverButton* cancelButton() const { return cancel_; }
  VKMulStatusHoverButton* closeButton() const { return close_; }

 private:
  QLabel* title_;
  QLabel* content_;
  VKMulStatusHoverButton* confirm_;
  VKMulStatusHoverButton* cancel_;
  VKMulStatusHoverButton* close_;
  Block confirm_block_;
  Block cancel_block_;
};

class DKWWindow;

// The family's pieces: an image button (hidden until a type shows it), the 24-point button
// font with its 2.0 kerning, a centred label on a clear background, and the hosting window
// (borderless, 492 x 216, centred on the screen, kept when closed) whose only view is `view`.
VKMulStatusHoverButton* MakeFamilyButton(QWidget* parent,
                                         QSize size,
                                         const char* normal,
                                         const char* hover,
                                         const char* pressed,
                                         bool plain_hover = false);
QFont FamilyButtonFont();
void StyleFamilyLabel(QLabel* label, int size, int fallback, QColor color, bool wrap);
DKWWindow* HostInAlertWindow(QWidget* view);

// The draw-text point of a big button text: (x by text, 2 with the face, 10 without).
QPointF BigButtonTextPoint(const QString& text, bool has_face);

}  // namespace lumora::app
