// A text label that shows its full text in a tip panel next to the pointer (a tool-tip window
// of its own, kept inside the screen) once the pointer rests on it: 0.5 s after the pointer enters,
// a check every 0.3 s compares the pointer with the previous check; a resting pointer shows the
// tip, a moving one hides it, leaving stops everything. Both periods run on the platform clock.
#pragma once

#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <memory>

namespace lumora::base {
class Timer;
}

namespace lumora::app {

class DKWHoverTipsView;

class DKWHoverLabel : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kShowDelayMs = 500;
  static constexpr int kCheckIntervalMs = 300;

  explicit DKWHoverLabel(QWidget* parent = nullptr);
  ~DKWHoverLabel() override;

  void setHoverTips(const QString& tips);
  QString hoverTips() const { return tips_; }
  DKWHoverTipsView* hoverTipsView();
  bool tipShown() const;
  bool checkTimerRunning() const { return checking_; }
  // Where the pointer is on the screen (tests hand in their own).
  void setPointerSource(std::function<QPoint()> source) { pointer_ = std::move(source); }

  void mouseEntered();
  void mouseExited();
  void onShowToolTip();
  void addMouseEnterTimer();
  void checkMousePosition();
  void showToolTips();
  void stopMouseEnterTimer();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void removeTip();

  QString tips_;
  QPointer<DKWHoverTipsView> tips_view_;
  QPoint last_{-1, -1};
  bool checking_ = false;
  std::shared_ptr<base::Timer> show_timer_;
  std::shared_ptr<base::Timer> check_timer_;
  std::function<QPoint()> pointer_;
};

}  // namespace lumora::app
