// Two panes split by a grip the user drags: side by side or above each other.
// The owner keeps the lasting position (told through onWeightChanged).
#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

enum class SplitViewMode { Vertical, Horizontal };

class SplitView : public QWidget {
 public:
  struct Options {
    std::optional<double> positionLimitMax;  // default 20
    std::optional<double> endPositionLimit;  // default 0
    std::function<void(double)> onWeightChanged;
    std::optional<QColor> gripColor;  // default 0xFFF2F2F2
    // The view's key in its page's storage: the last reported position is
    // kept there, so a rebuilt view does not report it again. None: not kept.
    QString key;
  };
  SplitView(QWidget* firstView,
            double gripSize,
            double initialWeight,
            double positionLimit,
            QWidget* secondView,
            SplitViewMode viewMode,
            Options options = {},
            QWidget* parent = nullptr);

  struct Layout {
    QRectF first, grip, second;
  };
  // The panes and the grip for a box of `size` with the divider at `p`.
  static Layout layoutFor(SplitViewMode mode,
                          QSizeF size,
                          double p,
                          double grip,
                          double endPositionLimit);
  // Whether a drag to `q` (in the view's own box) is taken.
  static bool accepts(SplitViewMode mode,
                      QSizeF size,
                      double q,
                      double positionLimit,
                      double positionLimitMax,
                      double endPositionLimit);

  double weight() const { return weight_; }
  // A drag update of the grip at `q`, in the view's coordinates along its axis.
  void dragTo(double q);
  QWidget* grip() const { return grip_; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent* event) override;

 private:
  void place();
  void readStorage();
  QWidget* first_;
  QWidget* second_;
  QWidget* grip_;
  SplitViewMode mode_;
  double gripSize_, positionLimit_, positionLimitMax_, endPositionLimit_;
  double weight_;
  double prevWeight_;
  std::function<void(double)> onWeightChanged_;
  QString key_;
  bool storageRead_ = false;
};
