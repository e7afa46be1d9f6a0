#include "app/show_more_view.h"

#include <QPainter>
#include <QPainterPath>

#include "app/hover_button.h"
#include "app/lumora_style.h"

namespace lumora::app {

namespace {

// The arrow at the panel's top edge, in the panel's colour.
class ShowMoreArrow : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const double cx = width() / 2.0;
    path.moveTo(cx - 8, height());
    path.lineTo(cx, 0);
    path.lineTo(cx + 8, height());
    path.closeSubpath();
    p.fillPath(path, QColor(42, 42, 60));
  }
};

// The panel; `open_top`: it continues the panel above it, so only its lower corners are round.
class ShowMorePanel : public QWidget {
 public:
  explicit ShowMorePanel(QWidget* parent, bool open_top = false)
      : QWidget(parent), open_top_(open_top) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    QRectF r(rect());
    if (open_top_)
      r.setTop(r.top() - 4);
    path.addRoundedRect(r, 2, 2);
    p.fillPath(path, QColor(42, 42, 60));
  }

 private:
  bool open_top_;
};

QWidget* ShowMoreLine(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setAutoFillBackground(true);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, QColor(255, 255, 255, 26));
  line->setPalette(p);
  return line;
}

VKMulStatusHoverButton* ShowMoreRow(QWidget* parent, const char* text, const char* label) {
  auto* b = new VKMulStatusHoverButton(parent);
  const QString t = QString::fromUtf8(text);
  b->setCheckable(true);
  b->setFont(LumoraFont(QStringLiteral("PingFangSC-Regular"), 12, 12));
  b->setText(t);
  b->setNormalTitle(t);
  b->setHoverTitle(t);
  b->setStyleSheet(QStringLiteral(
      "QPushButton { color: white; border: none; background: transparent; }"
      "QPushButton:hover, QPushButton:pressed, QPushButton:checked { color: rgb(0, 116, 246); }"));
  b->setAccessibleDescription(t);
  b->setAccessibleName(QString::fromLatin1(label));
  b->setObjectName(QString::fromLatin1(label));
  return b;
}

}  // namespace

ShowMoreView* ShowMoreView::initSwitchModeWithRect(const QRect& rect, QWidget* parent) {
  return new ShowMoreView(rect, true, false, false, parent);
}
ShowMoreView* ShowMoreView::initBindModeWithRect(const QRect& rect, QWidget* parent) {
  return new ShowMoreView(rect, false, true, false, parent);
}
ShowMoreView* ShowMoreView::initQovModeWithRect(const QRect& rect, QWidget* parent) {
  return new ShowMoreView(rect, false, false, true, parent);
}

ShowMoreView::ShowMoreView(const QRect& rect,
                           bool switch_mode,
                           bool bind_mode,
                           bool qov_mode,
                           QWidget* parent)
    : PartFrameView(parent), switch_(switch_mode), bind_(bind_mode), qov_(qov_mode) {
  setGeometry(rect);
  setAttribute(Qt::WA_TranslucentBackground, true);
  initUISetting();
  makeConstraint();
}

ShowMoreView::Mode ShowMoreView::mode() const {
  if (bind_)
    return Mode::bind;
  if (qov_)
    return Mode::qov;
  if (switch_)
    return Mode::switching;
  return Mode::normal;
}

void ShowMoreView::initUISetting() {
  arrow_ = new ShowMoreArrow(this);
  bg_ = new ShowMorePanel(this);
  if (!bind_ && !qov_) {
    corp_name_ = new QLabel(QStringLiteral("Varnisk"), this);
    corp_name_->setTextFormat(Qt::PlainText);  // the company's name comes from outside
    corp_name_->setAccessibleName(QStringLiteral("corpNameLabel"));
    corp_name_->setFont(LumoraFont(QStringLiteral("PingFangSC-Regular"), 12, 12));
    corp_name_->setAlignment(Qt::AlignCenter);
    corp_name_->setStyleSheet(QStringLiteral("color: white; background: transparent"));
    line_special_ = ShowMoreLine(this);
  }
  if (!switch_ && !bind_ && !qov_) {
    corp_switch_ = ShowMoreRow(this, "切换企业", "CorpSwitchBtn");
    line_one_ = ShowMoreLine(this);
  }
  about_ = ShowMoreRow(this, "关于我们", "AboutButton");
  line_two_ = ShowMoreLine(this);
  feedback_ = ShowMoreRow(this, "意见反馈", "FeedbackButton");
  if (!bind_) {
    line_three_ = ShowMoreLine(this);
    network_ = ShowMoreRow(this, "网络检测", "NetworkDetectButton");
  }
}

void ShowMoreView::makeConstraint() {
  const double w = width(), h = height();
  place(arrow_, QRectF(0, h - 8, w, 8));
  place(bg_, QRectF(0, 0, w, h - 7));
  auto at = [this](QWidget* e, QRectF f) {
    if (e) {
      place(e, f);
      e->raise();
    }
  };
  switch (mode()) {
    case Mode::normal:
      at(corp_name_, {5, 153, 80, 20});
      at(line_special_, {0, 146, 90, 1});
      at(corp_switch_, {15, 120, 60, 14});
      at(line_one_, {11, 108, 67, 1});
      break;
    case Mode::switching:
      at(corp_name_, {5, 115, 80, 20});
      at(line_special_, {0, 108, 90, 1});
      break;
    default:
      break;
  }
  if (mode() == Mode::bind) {
    at(about_, {15, 48, 60, 14});
    at(line_two_, {11, 36, 67, 1});
    at(feedback_, {15, 12, 60, 14});
    return;
  }
  at(about_, {15, 84, 60, 14});
  at(line_two_, {11, 72, 67, 1});
  at(feedback_, {15, 48, 60, 14});
  at(line_three_, {11, 36, 67, 1});
  at(network_, {15, 12, 60, 14});
}

ShowMoreAppRows::ShowMoreAppRows(QWidget* parent) : PartFrameView(parent) {
  setAttribute(Qt::WA_TranslucentBackground, true);
  resize(90, kHeight + kOverlap);
  auto* bg = new ShowMorePanel(this, true);
  place(bg, QRectF(0, 0, 90, kHeight + kOverlap));
  // The rows keep the menu's pitch of 36 points below its last row.
  line_top_ = ShowMoreLine(this);
  place(line_top_, QRectF(11, 71, 67, 1));
  log_folder_ = ShowMoreRow(this, "日志目录", "LogFolderButton");
  place(log_folder_, QRectF(15, 48, 60, 14));
  line_middle_ = ShowMoreLine(this);
  place(line_middle_, QRectF(11, 36, 67, 1));
  reset_guide_ = ShowMoreRow(this, "重置引导", "ResetGuideButton");
  place(reset_guide_, QRectF(15, 12, 60, 14));
  for (QWidget* w : {line_top_, static_cast<QWidget*>(log_folder_), line_middle_,
                     static_cast<QWidget*>(reset_guide_)})
    w->raise();
}

void ShowMoreView::setCorpName(const QString& name) {
  if (!corp_name_)
    return;
  full_name_ = name;
  corp_name_->setText(
      QFontMetrics(corp_name_->font()).elidedText(name, Qt::ElideRight, corp_name_->width()));
  corp_name_->setToolTip(name);
}

}  // namespace lumora::app
