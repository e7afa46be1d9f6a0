#include "utils/common_dialog.h"

#include "res/theme_manager.h"
#include "tools/progress_dialog.h"
#include "views/common_appbar.h"
#include "widgets/spin_kit_circle.h"
#include "widgets/text_style.h"

#include "platform/navigator/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr QRgb kLoadingBox = 0xFFEAEAEA;
constexpr QRgb kLoadingText = 0xFF212121;
constexpr int kLoadingBoxSide = 96;
constexpr int kLoadingBoxRadius = 12;
constexpr int kDialogRadius = 4;
const QMargins kTitlePadding{24, 24, 24, 0};
const QMargins kContentPadding{24, 20, 24, 24};

QLabel* textLabel(const QString& text, double size, QFont::Weight weight = QFont::Normal) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  TextStyle{size, std::nullopt, weight}.applyTo(l);
  return l;
}

QWidget* row(std::vector<QWidget*> children) {
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  for (QWidget* c : children)
    h->addWidget(c);
  return w;
}

QWidget* column(std::vector<QWidget*> children) {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSizeConstraint(QLayout::SetMinimumSize);
  for (QWidget* c : children)
    v->addWidget(c);
  return w;
}

// The loading box: fixed at 96 x 96 whatever the text.
class LoadingBox : public QWidget {
 public:
  LoadingBox(QWidget* context, const QString& message) {
    setObjectName("loadingBox");
    setFixedSize(kLoadingBoxSide, kLoadingBoxSide);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addStretch();
    auto* spinner = new SpinKitCircle(ZVColors::getPrimaryColor(ZVColors::isDark(context)));
    v->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* text = new QLabel(message);
    text->setObjectName("loadingMessage");
    text->setAlignment(Qt::AlignCenter);
    TextStyle{std::nullopt, QColor::fromRgba(kLoadingText), std::nullopt}.applyTo(text);
    v->addWidget(text, 0, Qt::AlignHCenter);
    v->addStretch();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kLoadingBox));
    p.drawRoundedRect(QRectF(rect()), kLoadingBoxRadius, kLoadingBoxRadius);
  }
};

// The overlay with its own app bar: a transparent page with the bar, and the
// box centred in the window. It fills the window.
class FakeAppBarOverlay : public QWidget {
 public:
  FakeAppBarOverlay(QWidget* context,
                    const QString& message,
                    const QString& title,
                    std::function<void()> customGoBack) {
    setObjectName("loadingOverlay");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_TranslucentBackground);
    CommonAppBarOptions o;
    o.showBack = true;
    o.backgroundColor = Qt::transparent;
    o.customGoBack = [context, customGoBack] {
      ProgressDialog::dismiss(context);
      if (customGoBack)
        customGoBack();
    };
    bar_ = getCommonAppBar(context, title, std::move(o));
    bar_->setParent(this);
    box_ = new LoadingBox(context, message);
    box_->setParent(this);
  }
  CommonAppBar* bar() const { return bar_; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    bar_->setGeometry(0, 0, width(), bar_->height());
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
  }

 private:
  CommonAppBar* bar_;
  QWidget* box_;
};

}  // namespace

AlertDialogView::AlertDialogView(QWidget* title,
                                 QWidget* content,
                                 std::vector<QWidget*> actions,
                                 QMargins contentPadding,
                                 QMargins insetPadding)
    : title_(title), content_(content), actions_(std::move(actions)), inset_(insetPadding) {
  setObjectName("alertDialog");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  if (title_) {
    auto* holder = new QWidget;
    auto* h = new QVBoxLayout(holder);
    h->setContentsMargins(kTitlePadding);
    h->addWidget(title_);
    v->addWidget(holder);
  }
  if (content_) {
    auto* holder = new QWidget;
    auto* h = new QVBoxLayout(holder);
    h->setContentsMargins(contentPadding);
    h->addWidget(content_);
    v->addWidget(holder);
  }
  if (!actions_.empty()) {
    auto* bar = new QWidget;
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(8, 8, 8, 8);
    h->addStretch();
    for (QWidget* a : actions_)
      h->addWidget(a);
    v->addWidget(bar);
  }
}

QSize AlertDialogView::sizeHint() const {
  QSize s = QWidget::sizeHint();
  if (const QWidget* p = parentWidget()) {
    const QSize room(p->width() - inset_.left() - inset_.right(),
                     p->height() - inset_.top() - inset_.bottom());
    s = s.boundedTo(room.expandedTo(QSize(0, 0)));
  }
  return s;
}

void AlertDialogView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ThemeManager::getTheme(ZVColors::isDark(this)).canvas);
  p.drawRoundedRect(QRectF(rect()), kDialogRadius, kDialogRadius);
}

AlertDialogView* CommonDialog::showCommonDialog(const QString& title,
                                                const QString& content,
                                                std::vector<QWidget*> actions) {
  return new AlertDialogView(textLabel(title, 20, QFont::Medium), textLabel(content, 16),
                             std::move(actions), kContentPadding, AlertDialogView::kDefaultInset);
}

AlertDialogView* CommonDialog::showCustomizeContentDialog(std::vector<QWidget*> actions,
                                                          std::vector<QWidget*> content,
                                                          QWidget* title) {
  return new AlertDialogView(title, row(std::move(content)), std::move(actions), kContentPadding,
                             AlertDialogView::kDefaultInset);
}

AlertDialogView* CommonDialog::showCustomDialog(std::vector<QWidget*> content,
                                                QMargins contentPadding,
                                                QMargins insetPadding) {
  return new AlertDialogView(nullptr, column(std::move(content)), {}, contentPadding, insetPadding);
}

QWidget* CommonDialog::loadingBox(QWidget* context, const QString& message) {
  return new LoadingBox(context, message);
}

void CommonDialog::showLoadingDialog(QWidget* context,
                                     const QString& message,
                                     bool fakeAppBar,
                                     std::optional<QString> fakeAppBarTitle,
                                     std::function<void()> customGoBack) {
  if (ProgressDialog::isShown())
    return;
  QWidget* view =
      fakeAppBar
          ? static_cast<QWidget*>(new FakeAppBarOverlay(
                context, message, fakeAppBarTitle.value_or(QString()), std::move(customGoBack)))
          : new LoadingBox(context, message);
  ProgressDialog::showProgress(context, view);
}

QCoro::Task<QVariant> showAppDialog(QWidget* context, QWidget* dialog, bool barrierDismissible) {
  auto* nav = platform::navigator::Navigator::of(context);
  if (!nav) {
    delete dialog;
    co_return QVariant();
  }
  platform::navigator::RouteOptions options;
  options.name = QStringLiteral("dialog");
  options.popup = true;
  options.barrierDismissible = barrierDismissible;
  options.barrierColor = QColor(0, 0, 0, 138);  // black at 54 %
  // The dialog is sized within the window before the route places it.
  dialog->setParent(nav);
  QCoro::Task<QVariant> route = nav->push(dialog, options);
  QVariant result = co_await std::move(route);
  co_return result;
}
