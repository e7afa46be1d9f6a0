#include "app/more_menu.h"

#include <QEvent>

#include "app/dkw_window.h"
#include "app/show_more_view.h"

namespace lumora::app {

int ShowMoreWindowController::Height(Variant v) {
  switch (v) {
    case Variant::main:
      return 188;
    case Variant::qov:
      return 116;
    case Variant::bind:
      return 80;
    case Variant::switching:
      return 150;
  }
  return 188;
}

int ShowMoreWindowController::Offset(Variant v) {
  switch (v) {
    case Variant::main:
      return 140;
    case Variant::qov:
      return 68;
    case Variant::bind:
      return 34;
    case Variant::switching:
      return 102;
  }
  return 140;
}

QRect ShowMoreWindowController::PlaceUnder(const QRect& button, const QRect& host, Variant v) {
  // With the origin at the bottom left the menu's y is the button's x plus the host's y less
  // the offset; turned to a top edge that is the host's bottom plus the offset, less the
  // height and the button's x.
  const int h = Height(v);
  const int top = host.y() + host.height() + Offset(v) - h - button.x();
  // The program's own rows hang below the variant's view.
  return QRect(button.x() - 31 + host.x(), top, 90, h + ShowMoreAppRows::kHeight);
}

ShowMoreWindowController::ShowMoreWindowController(const QRect& rect, Variant variant)
    : variant_(variant), window_(new DKWWindow(rect)) {
  window_->setObjectName(QStringLiteral("showMoreWindow"));
  window_->setWindowTitle(QStringLiteral("Lumora"));
  window_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  window_->setIsMoveable(false);
  window_->setGeometry(rect);
  window_->setFixedSize(rect.size());
  const QRect local(0, 0, 90, Height(variant));
  // Made first, so the view's rounded lower corners lie over the rows' panel.
  app_rows_ = new ShowMoreAppRows(window_);
  app_rows_->move(0, local.height() - ShowMoreAppRows::kOverlap);
  switch (variant) {
    case Variant::main:
      view_ = new ShowMoreView(local, window_);
      break;
    case Variant::qov:
      view_ = ShowMoreView::initQovModeWithRect(local, window_);
      break;
    case Variant::bind:
      view_ = ShowMoreView::initBindModeWithRect(local, window_);
      break;
    case Variant::switching:
      view_ = ShowMoreView::initSwitchModeWithRect(local, window_);
      break;
  }
  window_->installEventFilter(this);
}

ShowMoreWindowController::~ShowMoreWindowController() {
  window_->removeEventFilter(this);
  delete window_;
}

bool ShowMoreWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::WindowDeactivate)
    emit resignedMain();
  return QObject::eventFilter(watched, event);
}

}  // namespace lumora::app
