#include "app/alert_views.h"

#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <cmath>

#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/loading_window.h"
#include "app/lumora_style.h"

namespace lumora::app {

namespace {}  // namespace

VKMulStatusHoverButton* MakeFamilyButton(QWidget* parent,
                                         QSize size,
                                         const char* normal,
                                         const char* hover,
                                         const char* pressed,
                                         bool plain_hover) {
  VKMulStatusHoverButton* b =
      plain_hover ? new DKWVKMulStatusHoverButton(parent) : new VKMulStatusHoverButton(parent);
  b->resize(size);
  b->setNormalImage(BundleImage(QString::fromUtf8(normal), size));
  b->setHoverImage(BundleImage(QString::fromUtf8(hover), size));
  b->setAlternateImage(BundleImage(QString::fromUtf8(pressed), size));
  b->hide();
  return b;
}

QFont FamilyButtonFont() {
  QFont f = LumoraFont(kRegularFace, 24, 24);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
  return f;
}

void StyleFamilyLabel(QLabel* l, int size, int fallback, QColor color, bool wrap) {
  // The texts may hold outside text (a company name from a bind link): never rich text.
  l->setTextFormat(Qt::PlainText);
  l->setFont(LumoraFont(kRegularFace, size, fallback));
  l->setAlignment(Qt::AlignCenter);
  l->setWordWrap(wrap);
  l->setStyleSheet(QStringLiteral("background: transparent; color: %1").arg(color.name()));
}

DKWWindow* HostInAlertWindow(QWidget* view) {
  auto* w = new DKWWindow(QRect(100, 100, 492, 216));
  view->setParent(w);
  view->setGeometry(0, 0, 492, 216);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    w->move(screen->availableGeometry().center() - QPoint(246, 108));
  return w;
}

QPointF BigButtonTextPoint(const QString& text, bool has_face) {
  double x = 57;
  if (text == QStringLiteral("否"))
    x = 70;
  else if (text == QStringLiteral("立即升级"))
    x = 27;
  return QPointF(x, has_face ? 2 : 10);
}

void PartFrameView::place(QWidget* child, const QRectF& frame) {
  frames_.insert(child, frame);
  child->setGeometry(FlipRect(frame, height()));
}

void PartFrameView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (auto it = frames_.constBegin(); it != frames_.constEnd(); ++it)
    it.key()->setGeometry(FlipRect(it.value(), height()));
}

void PartFrameView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(rect(), BundleImage(background_, size()));
}

DKWAlertView::DKWAlertView(QWidget* parent) : PartFrameView(parent) {
  background_ = QStringLiteral("弹框背景@2x.png");
  resize(492, 216);
  const bool face = HasFontFamily(kRegularFace);
  title_ = new QLabel(QStringLiteral("当前的版本过低，请升级到最新版本。"), this);
  StyleFamilyLabel(title_, 24, 24, QColor(0x33, 0x33, 0x33), true);
  place(title_, QRectF(0, 122, 492, 40));
  tips_ = new QLabel(this);
  StyleFamilyLabel(tips_, 15, 15, QColor(0x33, 0x33, 0x33), true);
  place(tips_, QRectF(0, 102, 492, 40));
  close_ = MakeFamilyButton(this, {13, 13}, "icon-close.png", "icon-close-normal@2x.png",
                            "icon-close-down@2x.png");
  place(close_, QRectF(16, 192, 13, 13));
  confirm_ = MakeFamilyButton(this, {160, 50}, "button_normal@2x.png", "button_hover@2x.png",
                              "button_down@2x.png");
  confirm_->setDrawText(QStringLiteral("确定"), Qt::white, FamilyButtonFont(),
                        BigButtonTextPoint(QStringLiteral("确定"), face));
  place(confirm_, QRectF(390, 9, 160, 50));
  cancel_ = MakeFamilyButton(this, {160, 50}, "幽灵按钮-normal@2x.png", "幽灵按钮-hover@2x.png",
                             "幽灵按钮-pressed@2x.png");
  cancel_->setDrawText(QStringLiteral("否"), QColor(0x2f, 0x7c, 0xf6), FamilyButtonFont(),
                       BigButtonTextPoint(QStringLiteral("否"), face));
  place(cancel_, QRectF(54, 34, 160, 50));
  connect(cancel_, &QPushButton::clicked, this, [this] { cancelView(); });
}

void DKWAlertView::cancelView() {
  if (window())
    window()->hide();
}

void DKWAlertView::exitApp() {
  EndProcess(0);
}

void DKWAlertView::setAlertType(int type, const QString& big_title, const QString& tips) {
  current_type_ = type;
  if (type == 0) {
    place(cancel_, QRectF(54, 34, 160, 50));
    place(confirm_, QRectF(278, 34, 160, 50));
    cancel_->show();
    confirm_->show();
    title_->setText(big_title);
    tips_->setText(tips);
  } else if (type == 1) {
    place(confirm_, QRectF(166, 34, 160, 50));
    if (confirm_->isHidden()) {
      confirm_->show();
      close_->show();
    }
    cancel_->hide();
    title_->setText(big_title);
  }
  if (!tips.isEmpty()) {
    title_->setText(big_title);
    place(title_, QRectF(0, 152, 492, 40));
    place(tips_, QRectF(0, 102, 492, 40));
    tips_->setText(tips);
    tips_->show();
  } else {
    place(title_, QRectF(0, 122, 492, 40));
    tips_->hide();
  }
}

DKWCommonAlertView::DKWCommonAlertView(QWidget* parent) : PartFrameView(parent) {
  background_ = QStringLiteral("recover_bg@2x.png");
  resize(460, 264);
  title_ = new QLabel(QStringLiteral("重新连接"), this);
  StyleFamilyLabel(title_, 24, 28, QColor(0x33, 0x33, 0x33), true);
  title_->setWordWrap(true);
  place(title_, QRectF(0, 180, 460, 40));
  content_ = new QLabel(QStringLiteral("检测到与会议室意外断开连接，是否重新连接？"), this);
  StyleFamilyLabel(content_, 16, 16, QColor(0x66, 0x66, 0x66), true);
  place(content_, QRectF(30, 135, 400, 27));
  close_ = MakeFamilyButton(this, {13, 13}, "icon-close.png", "icon-close-normal@2x.png",
                            "icon-close-down@2x.png");
  close_->setCheckable(true);
  place(close_, QRectF(22, 230, 13, 13));
  close_->show();
  confirm_ = MakeFamilyButton(this, {160, 50}, "alert_button_normal@2x.png",
                              "alert_button_hover@2x.png", "alert_button_down@2x.png");
  confirm_->setCheckable(true);
  cancel_ = MakeFamilyButton(this, {160, 50}, "幽灵按钮_alert_normal@2x.png",
                             "幽灵按钮_alert_hover@2x.png", "幽灵按钮_alert_pressed@2x.png");
  cancel_->setCheckable(true);
  connect(confirm_, &QPushButton::clicked, this, [this] { confirmBtnDidClick(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancelBtnDidClick(); });
  connect(close_, &QPushButton::clicked, this, [this] { cancelBtnDidClick(); });
}

qint64 DKWCommonAlertView::calculateTextFieldHeightWithContent(const QString& content) {
  content_->setText(content);
  const QFontMetrics fm(content_->font());
  const QRect r = fm.boundingRect(QRect(0, 0, content_->width(), 300),
                                  Qt::AlignCenter | Qt::TextWordWrap, content);
  const int lines = std::max(
      1, static_cast<int>(std::lround(static_cast<double>(r.height()) / fm.lineSpacing())));
  // One line needs 27 points, each further line one line spacing more.
  return 27 + static_cast<qint64>(lines - 1) * fm.lineSpacing();
}

void DKWCommonAlertView::setTitleString(const QString& title,
                                        const QString& content,
                                        const QString& confirm,
                                        Block confirm_block,
                                        const QString& cancel,
                                        Block cancel_block) {
  title_->setText(title);
  const qint64 h = calculateTextFieldHeightWithContent(content);
  place(title_, QRectF(0, h + 153, 460, 40));
  place(content_, QRectF(30, 135, 400, h));
  QRectF c = partFrame(close_);
  c.translate(0, h - 27);  // relative: a second configuration moves it again
  place(close_, c);
  const bool face = HasFontFamily(QStringLiteral("PingFangSC-Regular"));
  const QPointF at(57, face ? 2 : 10);
  const QFont font = FamilyButtonFont();
  confirm_->setDrawText(confirm, Qt::white, font, at);
  cancel_->setDrawText(cancel, QColor(0x2f, 0x7c, 0xf6), font, at);
  place(cancel_, QRectF(60, 48, 160, 50));
  place(confirm_, QRectF(240, 48, 160, 50));
  cancel_->show();
  confirm_->show();
  confirm_block_ = std::move(confirm_block);
  cancel_block_ = std::move(cancel_block);
}

void DKWCommonAlertView::setTitleString(const QString& title,
                                        const QString& content,
                                        const QString& cancel,
                                        Block cancel_block) {
  title_->setText(title);
  content_->setText(content);
  const bool face = HasFontFamily(QStringLiteral("PingFangSC-Regular"));
  cancel_->setDrawText(cancel, QColor(0x2f, 0x7c, 0xf6), FamilyButtonFont(),
                       QPointF(57, face ? 2 : 10));
  place(cancel_, QRectF(150, 48, 160, 50));
  cancel_->show();
  cancel_block_ = std::move(cancel_block);
}

void DKWCommonAlertView::confirmBtnDidClick() {
  if (confirm_block_)
    confirm_block_();
}

void DKWCommonAlertView::cancelBtnDidClick() {
  if (cancel_block_)
    cancel_block_();
}

}  // namespace lumora::app
