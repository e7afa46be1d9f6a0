// A panel anchored above a view (the emoji panel): its bottom-left corner sits
// on the anchor's top-left corner, and a click anywhere outside closes it.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

class PopupView : public QWidget {
 public:
  // `content` is taken once, now; without one an empty 0 x 0 box stands in.
  PopupView(QWidget* anchor, QWidget* content, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  // The panel's top-left corner in a window of `windowHeight` for an anchor whose
  // top-left corner is `anchorTopLeft` (window coordinates): left on the anchor's
  // left, bottom at windowHeight - anchor top.
  static QPoint panelPosition(QPoint anchorTopLeft, QSize panel, int windowHeight);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  QPointer<QWidget> anchor_;
  QWidget* content_;
};

class PopViewTool {
 public:
  // Opens a dialog route (dismissible, transparent barrier) whose page is a
  // PopupView over `anchor`. No result is used.
  static void showPopMenu(QWidget* context, QWidget* content, QWidget* anchor);
  // Pops the current route of the navigator of `context`.
  static void dismissMenu(QWidget* context);
};

// A box of menu rows (at least 120 wide, as wide as its longest entry) at a
// point of a full-size layer over the page, moved to stay inside the layer.
class MyContextMenu : public QWidget {
 public:
  static constexpr int kWidth = 120;
  MyContextMenu(QPoint position, const std::vector<QWidget*>& children, QWidget* parent = nullptr);
  QWidget* box() const { return box_; }

 private:
  QWidget* box_;
};
