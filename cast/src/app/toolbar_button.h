// The casting toolbar's drawn button: a small logo with a one-line title to its right on a
// clear background that changes on hover and press. A click reports the title shown at the
// release to the delegate; for 0.5 s after a click a press is shown but not reported. The
// end-cast button ("结束投屏") has hover and pressed backgrounds of its own.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <memory>

namespace lumora::base {
class Timer;
}

namespace lumora::app {

class DKWToolBarDelegate {
 public:
  virtual ~DKWToolBarDelegate() = default;
  virtual void toolBarDidClick(const QString& title) = 0;
};

class DKWToolBarViewCloud : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClickGuardMs = 500;

  explicit DKWToolBarViewCloud(QWidget* parent = nullptr);
  ~DKWToolBarViewCloud() override;

  void setDelegate(DKWToolBarDelegate* delegate) { delegate_ = delegate; }
  void setNormalButtonImage(const QPixmap& image);
  void setAlternateButtonImage(const QPixmap& image) { alternate_ = image; }
  void setClickDisabled(bool disabled);
  bool clickDisabled() const { return click_disabled_; }
  bool clickEnabled() const { return click_enabled_; }
  void setViewNormalStyle();
  void setViewSelectedStyle();
  void changeButtonViewStatus() { click_enabled_ = true; }

  QLabel* logoImageView() const { return logo_; }
  QLabel* titleTextField() const { return title_; }
  QPixmap normalBtnImage() const { return normal_; }
  QPixmap alternateBtnImage() const { return alternate_; }
  // The layer's background now (clear, a colour, or the end button's drawn background).
  QColor background() const { return background_; }
  bool selectedStyle() const { return selected_; }
  // Opacity: 0.3 while clicks are disabled.
  double opacity() const { return click_disabled_ ? 0.3 : 1.0; }

  // The pointer states (the toolkit's events call them).
  void pointerEntered();
  void pointerExited();
  void pressed();
  void released(bool inside);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool isEndButton() const;
  void setBackground(QColor color);

  QLabel* logo_;
  QLabel* title_;
  QPixmap normal_, alternate_;
  bool click_enabled_ = true;
  bool click_disabled_ = false;
  bool tracking_ = false;
  bool selected_ = false;
  QColor background_ = Qt::transparent;
  DKWToolBarDelegate* delegate_ = nullptr;
  std::shared_ptr<base::Timer> guard_;
};

}  // namespace lumora::app
