#include "app/receiver_list.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/dkw_window.h"
#include "app/hover_label.h"
#include "app/lumora_style.h"

namespace lumora::app {

namespace {

const QColor kListBackground(23, 25, 36, 204);

QLabel* ImageLabel(QWidget* parent, const char* name, QSize size) {
  auto* l = new QLabel(parent);
  l->setPixmap(BundleImage(QString::fromUtf8(name), size));
  return l;
}

}  // namespace

MemberTableViewCellViewCloud::MemberTableViewCellViewCloud(QWidget* parent) : QWidget(parent) {
  resize(126, 40);
  icon_ = ImageLabel(this, "投屏icon@2x.png", {20, 16});
  icon_->setGeometry(FlipRect(QRectF(10, 12, 20, 16), 40));
  label_ = new DKWHoverLabel(this);
  label_->setFont(LumoraFont(kRegularFace, 14, 14));
  label_->setStyleSheet(QStringLiteral("color: white; background: transparent"));
  label_->setText(QStringLiteral("asd"));
  const bool face = HasFontFamily(kRegularFace);
  label_->setGeometry(FlipRect(QRectF(35, face ? 7 : 3, 95, 30), 40));
}

void MemberTableViewCellViewCloud::setString(const QString& name) {
  // Cut at the tail to the label's 95 points; the hover tip carries the whole name.
  const QFontMetrics fm(label_->font());
  label_->setText(fm.elidedText(name, Qt::ElideRight, label_->width()));
  label_->setHoverTips(name);
}

AddCloudToolBarView::AddCloudToolBarView(const QRectF& frame, QWidget* parent)
    : ScreenPanel(parent) {
  setScreenFrame(frame);
  rows_.append(makeRow());
  placeChild(rows_.front(), QRectF(1, 1, frame.width() - 4, 40));
  reloadData();
}

MemberTableViewCellViewCloud* AddCloudToolBarView::makeRow() {
  auto* row = new MemberTableViewCellViewCloud(this);
  row->show();
  return row;
}

void AddCloudToolBarView::placeChild(QWidget* child, const QRectF& f) {
  PlaceByFrame(child, f, static_cast<int>(screenFrame().height()));
}

QRectF AddCloudToolBarView::partFrame(QWidget* child) const {
  return PlacedFrame(child);
}

void AddCloudToolBarView::reloadData() {
  const qsizetype n = static_cast<qsizetype>(receivers_.size());
  const qsizetype m = rows_.size();
  QRectF f = screenFrame();
  // The top edge stays: the list grows or shrinks at the bottom.
  f = QRectF(f.x(), f.y() - static_cast<double>(n - m) * 40, f.width(),
             static_cast<double>(n) * 40);
  setScreenFrame(f);
  while (rows_.size() < n)
    rows_.append(makeRow());
  while (rows_.size() > n)
    delete rows_.takeLast();
  const qsizetype gaps = n > 0 ? n - 1 : 0;
  while (lines_.size() < gaps) {
    QLabel* line = ImageLabel(this, "间隔线@2x.png", {110, 2});
    line->show();
    lines_.append(line);
  }
  while (lines_.size() > gaps)
    delete lines_.takeLast();  // the topmost gaps vanish
  for (qsizetype k = 0; k < lines_.size(); ++k)
    placeChild(lines_[k], QRectF(13, 40.0 * static_cast<double>(k + 1) - 1, 110, 2));
  for (qsizetype i = 0; i < n; ++i) {
    rows_[i]->setString(
        QString::fromStdString(receivers_[static_cast<size_t>(n - 1 - i)].nickName));
    placeChild(rows_[i], QRectF(1, 40.0 * static_cast<double>(i) + 1, f.width() - 4, 40));
  }
  update();
}

void AddCloudToolBarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The two bottom corners rounded with radius 4.
  const QRectF r = rect();
  QPainterPath path;
  path.moveTo(r.topLeft());
  path.lineTo(r.topRight());
  path.lineTo(r.right(), r.bottom() - 4);
  path.quadTo(r.bottomRight(), QPointF(r.right() - 4, r.bottom()));
  path.lineTo(r.left() + 4, r.bottom());
  path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - 4));
  path.closeSubpath();
  p.fillPath(path, kListBackground);
}

AddSuccessView::AddSuccessView(QWidget* parent) : ScreenPanel(parent) {
  resize(225, 46);
  setAccessibleName(QStringLiteral("AddSuccessView"));
  icon_ = ImageLabel(this, "投屏成功@2x.png", {28, 22});
  icon_->setGeometry(FlipRect(QRectF(30, 12, 28, 22), 46));
  text_ = new QLabel(QStringLiteral("成功添加会议室"), this);
  text_->setTextFormat(Qt::PlainText);  // later the bound company's name, from a link
  text_->setFont(LumoraFont(kRegularFace, 18, 18));
  text_->setStyleSheet(QStringLiteral("color: white; background: transparent"));
  const bool face = HasFontFamily(kRegularFace);
  text_->setGeometry(FlipRect(QRectF(64, face ? 13 : 6, 238, 26), 46));
}

void AddSuccessView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 4, 4);
  p.fillPath(path, kListBackground);
}

}  // namespace lumora::app
