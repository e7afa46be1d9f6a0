#include "page/account_common/account_page_support.h"

#include "page/group_pages.h"
#include "views/common_appbar.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace account_ui {

namespace {

platform::navigator::Navigator* apsNavigatorOf(QWidget* from) {
  if (auto* nav = from ? platform::navigator::Navigator::of(from) : nullptr)
    return nav;
  return platform::navigator::hasRootNavigator() ? &platform::navigator::rootNavigator() : nullptr;
}

// Tells the focus node when its field gains or loses the keyboard focus.
class ApsFocusWatch : public QObject {
 public:
  ApsFocusWatch(QLineEdit* edit, AccountFocusNodePtr node) : QObject(edit), node_(std::move(node)) {
    edit->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::FocusIn)
      node_->changed(true);
    else if (e->type() == QEvent::FocusOut)
      node_->changed(false);
    return false;
  }

 private:
  AccountFocusNodePtr node_;
};

}  // namespace

AccountAvatar::AccountAvatar(int side, double radius, QWidget* parent)
    : QWidget(parent), side_(side), radius_(radius) {
  setFixedSize(side, side);
  setCursor(Qt::PointingHandCursor);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  setUrl(QString());
}

void AccountAvatar::setUrl(const QString& url) {
  if (shown_ && url == url_)
    return;
  shown_ = true;
  url_ = url;
  setProperty("url", url);
  delete image_;
  LoadImage::Options o;
  o.url = url;
  o.width = side_;
  o.height = side_;
  o.fit = BoxFit::cover;
  o.radius = radius_;
  o.defaultImage = QStringLiteral("singleHeaderDefault");
  auto* image = new LoadImage(o, this);
  image->setFixedSize(side_, side_);
  image->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout()->addWidget(image);
  image_ = image;
}

void AccountAvatar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
    onTap();
}

void TapLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
    onTap();
}

void pushRoute(QWidget* from, const QString& name, const QVariantMap& arguments) {
  if (auto* nav = apsNavigatorOf(from))
    platform::async::spawn(nav->pushNamed(name, arguments));
}

QCoro::Task<QVariant> pushRouteForResult(QWidget* from, QString name, QVariantMap arguments) {
  auto* nav = apsNavigatorOf(from);
  if (!nav)
    co_return QVariant();
  auto push = nav->pushNamed(name, arguments);
  co_return co_await std::move(push);
}

void replaceAll(const QString& name, const QVariantMap& arguments) {
  if (platform::navigator::hasRootNavigator())
    platform::async::spawn(platform::navigator::rootNavigator().replaceAll(name, arguments));
}

void closeRoute(QWidget* w, const QVariant& result) {
  closeGroupRoute(w, result);
}

QVBoxLayout* scaffold(QWidget* page,
                      const QString& title,
                      QColor background,
                      CommonAppBarOptions* options) {
  page->setAttribute(Qt::WA_StyledBackground, true);
  page->setStyleSheet(
      QStringLiteral("#%1{background:%2}").arg(page->objectName(), background.name()));
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(getCommonAppBar(page, title, options ? *options : CommonAppBarOptions{}));
  auto* scroll = new QScrollArea(page);
  scroll->setObjectName(QStringLiteral("accountScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll, 1);
  auto* body = new QWidget();
  body->setObjectName(QStringLiteral("accountBody"));
  body->setAttribute(Qt::WA_StyledBackground, true);
  body->setStyleSheet(QStringLiteral("#accountBody{background:%1}").arg(background.name()));
  scroll->setWidget(body);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

QLabel* sectionHeading(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QStringLiteral("sectionHeading"));
  l->setStyleSheet(QStringLiteral("QLabel{color:#999999;background:%1;font-size:13px;"
                                  "padding:8px 15px}")
                       .arg(QColor::fromRgba(kPageGrey).name()));
  return l;
}

QWidget* band(int height, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setFixedHeight(height);
  return w;
}

void bindLineEdit(QLineEdit* edit,
                  const AccountTextControllerPtr& controller,
                  const AccountFocusNodePtr& focus,
                  std::function<void(const QString&)> onEdited) {
  edit->setText(controller->text());
  QPointer<QLineEdit> guard(edit);
  controller->onSet = [guard](const QString& text, int cursor) {
    if (!guard)
      return;
    guard->setText(text);
    guard->setCursorPosition(cursor);
  };
  QObject::connect(edit, &QLineEdit::textChanged, edit,
                   [edit, controller, onEdited = std::move(onEdited)](const QString& text) {
                     if (text == controller->text())
                       return;
                     controller->edited(text, edit->cursorPosition());
                     if (onEdited)
                       onEdited(text);
                   });
  if (focus)
    bindFocus(edit, focus);
}

void bindFocus(QLineEdit* edit, const AccountFocusNodePtr& focus) {
  new ApsFocusWatch(edit, focus);
  QPointer<QLineEdit> guard(edit);
  focus->onRequest = [guard](bool on) {
    if (!guard)
      return;
    if (on)
      guard->setFocus();
    else
      guard->clearFocus();
  };
}

QPixmap personIcon(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x9E9E9E));
  p.drawEllipse(QRectF(size * 0.3, size * 0.05, size * 0.4, size * 0.4));
  p.drawPie(QRectF(size * 0.1, size * 0.5, size * 0.8, size * 0.9), 0, 180 * 16);
  return pm;
}

QPixmap lockIcon(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x9E9E9E), size / 10.0));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(size * 0.28, size * 0.08, size * 0.44, size * 0.5), 0, 180 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x9E9E9E));
  p.drawRoundedRect(QRectF(size * 0.15, size * 0.42, size * 0.7, size * 0.52), 2, 2);
  return pm;
}

QPixmap tickIcon(int size, QColor color) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
  p.setPen(QPen(Qt::white, size / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath tick;
  tick.moveTo(size * 0.28, size * 0.52);
  tick.lineTo(size * 0.45, size * 0.68);
  tick.lineTo(size * 0.74, size * 0.36);
  p.drawPath(tick);
  return pm;
}

}  // namespace account_ui
