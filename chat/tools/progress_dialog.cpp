#include "tools/progress_dialog.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QGridLayout>
#include <QWidget>

namespace {

bool g_shown = false;

// The overlay's page: a transparent surface over the whole window that
// centres its child. It takes the clicks, so the page below stays still.
class ProgressSurface : public QWidget {
 public:
  explicit ProgressSurface(QWidget* child) {
    setObjectName("progressSurface");
    setAttribute(Qt::WA_TranslucentBackground);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    // A child that expands both ways fills the window (the overlay with its
    // own app bar); any other is centred.
    const QSizePolicy sp = child->sizePolicy();
    const bool fills = (sp.horizontalPolicy() & QSizePolicy::ExpandFlag) &&
                       (sp.verticalPolicy() & QSizePolicy::ExpandFlag);
    grid->addWidget(child, 0, 0, fills ? Qt::Alignment() : Qt::AlignCenter);
  }
  QSize sizeHint() const override { return QSize(1 << 20, 1 << 20); }
};

}  // namespace

void ProgressDialog::showProgress(QWidget* context, QWidget* view) {
  if (g_shown) {
    delete view;
    return;
  }
  auto* nav = platform::navigator::Navigator::of(context);
  if (!nav) {
    delete view;
    return;
  }
  g_shown = true;
  platform::navigator::RouteOptions options;
  options.name = QStringLiteral("progressDialog");
  options.popup = true;
  options.position = QPoint(0, 0);
  // Up until dismiss: the shown flag is cleared only there.
  options.barrierDismissible = false;
  platform::async::spawn(nav->push(new ProgressSurface(view), options));
}

void ProgressDialog::dismiss(QWidget* context) {
  if (!g_shown)
    return;
  if (auto* nav = platform::navigator::Navigator::of(context))
    nav->pop();
  g_shown = false;
}

bool ProgressDialog::isShown() {
  return g_shown;
}

void ProgressDialog::reset() {
  g_shown = false;
}
