#include "views/common_appbar.h"

#include "res/theme_manager.h"
#include "utils/screen_util.h"
#include "widgets/elided_text.h"
#include "widgets/painted_icons.h"

#include "platform/async/clock.h"
#include "platform/navigator/navigator.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace {

constexpr int kBackIconSize = 16;
constexpr int kSidePadding = 16;

// The hairline under the bar: 0.5 high across the whole width.
class Hairline : public QWidget {
 public:
  explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(0, 0, width(), 0.5), QColor::fromRgba(CommonAppBar::kHairline));
  }
};

// The title box of a bar that reacts to taps: a tap, or a double tap (a tap
// then waits for the double-tap interval, on the chat client's clock).
class TapBox : public QWidget {
 public:
  TapBox(std::function<void()> onTap, std::function<void()> onDoubleTap, QWidget* parent)
      : QWidget(parent), onTap_(std::move(onTap)), onDoubleTap_(std::move(onDoubleTap)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() != Qt::LeftButton || swallowRelease_) {
      swallowRelease_ = false;
      return;
    }
    if (!onDoubleTap_) {
      if (onTap_)
        onTap_();
      return;
    }
    auto tap = onTap_;
    pending_.start(QApplication::doubleClickInterval(), [tap] {
      if (tap)
        tap();
    });
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    e->accept();
    pending_.stop();
    swallowRelease_ = true;
    if (onDoubleTap_)
      onDoubleTap_();
  }

 private:
  std::function<void()> onTap_;
  std::function<void()> onDoubleTap_;
  platform::async::Timer pending_;
  bool swallowRelease_ = false;
};

}  // namespace

CommonAppBar::CommonAppBar(QWidget* context, const QString& title, CommonAppBarOptions o)
    : QWidget(nullptr),
      context_(context),
      customGoBack_(std::move(o.customGoBack)),
      background_(o.backgroundColor) {
  setObjectName("commonAppBar");
  setFixedHeight(kHeight + 1);
  const QColor c = ZVColors::adjustToThemeColor(context, QColor::fromRgba(0xFFE9E9E9),
                                                QColor::fromRgba(0xFF4F4F4F));
  if (!o.showBack.has_value() || *o.showBack) {
    auto* back = new QToolButton(this);
    back->setObjectName("appBarBack");
    back->setAutoRaise(true);
    back->setIcon(painted_icons::cancel());  // its own red wins over the bar's colour
    back->setIconSize(QSize(kBackIconSize, kBackIconSize));
    back->setCursor(Qt::PointingHandCursor);
    QObject::connect(back, &QToolButton::clicked, this, [this] { goBack(); });
    leading_ = back;
  } else if (o.leading) {
    o.leading->setParent(this);
    leading_ = o.leading;
  }

  auto* text = new ElidedText(title, 1, this);
  text->setObjectName("appBarTitle");
  text->setAlignment(Qt::AlignCenter);
  if (o.onTap || o.onDoubleTap) {
    // A tappable title is always 17 in the bar's colour.
    TextStyle{17, c, std::nullopt}.applyTo(text);
    auto* box = new TapBox(o.onTap, o.onDoubleTap, this);
    box->setObjectName("appBarTitleBox");
    text->setParent(box);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleBox_ = box;
  } else {
    o.titleStyle.value_or(TextStyle{}).over(TextStyle{16, c, std::nullopt}).applyTo(text);
  }
  title_ = text;

  for (QWidget* a : o.actions) {
    a->setParent(this);
    actions_.push_back(a);
  }
  if (o.bottom) {
    o.bottom->setParent(this);
    bottom_ = o.bottom;
  } else {
    bottom_ = new Hairline(this);
  }
  setFixedHeight(kHeight + std::max(1, bottom_->sizeHint().height()));
  place();
}

void CommonAppBar::goBack() {
  if (customGoBack_) {
    customGoBack_();
    return;
  }
  if (auto* nav = platform::navigator::Navigator::of(context_ ? context_ : this))
    nav->pop();
}

void CommonAppBar::place() {
  const int w = width();
  int left = kSidePadding / 2;
  if (leading_) {
    const QSize s = leading_->sizeHint().boundedTo(QSize(kHeight, kHeight));
    leading_->setGeometry(left, (kHeight - s.height()) / 2, s.width(), s.height());
    left = kHeight;
  }
  int right = w - kSidePadding / 2;
  for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) {
    const QSize s = (*it)->sizeHint().boundedTo(QSize(w / 3, kHeight));
    right -= s.width();
    (*it)->setGeometry(right, (kHeight - s.height()) / 2, s.width(), s.height());
  }
  // The title is centred on the bar, within what the ends leave.
  const int room = std::max(0, 2 * std::min(w / 2 - left, right - w / 2));
  const int lineH = title_->sizeHint().height();
  if (titleBox_) {
    const int maxBox = std::max(100, static_cast<int>(ScreenUtil::getScreenW(context_) / 3));
    const int boxW = std::clamp(title_->sizeHint().width(), 100, maxBox);
    const int shown = std::min(boxW, std::max(room, 100));
    titleBox_->setGeometry((w - shown) / 2, 0, shown, kHeight);
    title_->setGeometry(0, (kHeight - lineH) / 2, shown, lineH);
  } else {
    const int shown = std::min(title_->sizeHint().width(), room);
    title_->setGeometry((w - shown) / 2, (kHeight - lineH) / 2, shown, lineH);
  }
  const int bh = std::max(1, bottom_->sizeHint().height());
  bottom_->setGeometry(0, kHeight, w, bh);
}

void CommonAppBar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  place();
}

void CommonAppBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor bg =
      background_.value_or(ThemeManager::getTheme(ZVColors::isDark(context_)).appBarBackground);
  p.fillRect(QRect(0, 0, width(), kHeight), bg);
}

CommonAppBar* getCommonAppBar(QWidget* context, const QString& title, CommonAppBarOptions options) {
  return new CommonAppBar(context, title, std::move(options));
}
