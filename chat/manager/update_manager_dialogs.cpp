// The client's own update dialogs: the offer, the download with its progress
// and the result, each in the toolkit's dialog route on the root navigator.
#include "manager/update_manager.h"

#include "generated/l10n.h"
#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "res/theme_manager.h"
#include "utils/common_dialog.h"
#include "utils/toast_utils.h"
#include "widgets/load_image.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* updateLabel(const QString& text, int size, bool bold, const QColor& color) {
  auto* label = new QLabel(text);
  QFont f = label->font();
  f.setPixelSize(size);
  f.setBold(bold);
  label->setFont(f);
  label->setWordWrap(true);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
  return label;
}

QPushButton* updateButton(const QString& text, const QColor& fg, const QColor& bg) {
  auto* b = new QPushButton(text);
  b->setFlat(true);
  b->setMinimumHeight(36);
  b->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:1px solid #E0E0E0;"
                                  "border-radius:4px;padding:0 18px;}")
                       .arg(fg.name(), bg.name()));
  return b;
}

QColor updatePrimary() {
  return ThemeManager::getTheme(ThemeManager::getThemeMode() == ThemeMode::dark).primary;
}

class DialogUpdateUi : public UpdateUi {
 public:
  void showNotice(const QString& notes,
                  const QString& sizeLine,
                  bool forced,
                  std::function<void()> updateNow) override {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    LoadAssetImage::Options icon;
    icon.path = QStringLiteral("update_version_icon");
    icon.width = 128;
    icon.height = 128;
    icon.fit = BoxFit::contain;
    column->addWidget(new LoadAssetImage(icon), 0, Qt::AlignHCenter);
    column->addWidget(updateLabel(S::current().update_new_version(), 18, true, Qt::black), 0,
                      Qt::AlignHCenter);
    if (!notes.isEmpty())
      column->addWidget(updateLabel(notes, 14, false, Qt::gray));
    if (!sizeLine.isEmpty())
      column->addWidget(updateLabel(sizeLine, 14, false, Qt::gray));
    auto* row = new QHBoxLayout;
    row->addStretch();
    if (!forced) {
      auto* later = updateButton(S::current().update_next_time(), Qt::gray, Qt::white);
      QObject::connect(later, &QPushButton::clicked, box, [this] { closeTopDialog(); });
      row->addWidget(later);
    }
    auto* now = updateButton(S::current().update_update_now(), Qt::white, updatePrimary());
    QObject::connect(now, &QPushButton::clicked, box, [this, updateNow] {
      closeTopDialog();
      updateNow();
    });
    row->addWidget(now);
    column->addLayout(row);
    show(card(box));
  }

  void showDownload(const UpdateDownloadState& state, std::function<void()> hidden) override {
    auto* box = new QWidget;
    box->setMinimumWidth(360);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(updateLabel(QStringLiteral("正在下载新版本"), 18, true, Qt::black));
    bar_ = new QProgressBar;
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setStyleSheet(QStringLiteral("QProgressBar{background:#E0E0E0;border:none;height:6px;}"
                                       "QProgressBar::chunk{background:%1;}")
                            .arg(updatePrimary().name()));
    column->addWidget(bar_);
    status_ = updateLabel(QString(), 13, false, Qt::gray);
    status_->setAlignment(Qt::AlignRight);
    column->addWidget(status_);
    auto* hide = updateButton(S::current().common_hide(), Qt::white, updatePrimary());
    QObject::connect(hide, &QPushButton::clicked, box, [this, hidden] {
      hidden();
      closeTopDialog();
    });
    column->addWidget(hide, 0, Qt::AlignRight);
    refreshDownload(state);
    show(card(box));
  }

  void refreshDownload(const UpdateDownloadState& state) override {
    if (bar_)
      bar_->setValue(int(state.progress * 1000));
    if (status_)
      status_->setText(state.status);
  }

  void showLatestOrFail(int kind) override {
    auto* ok = updateButton(S::current().common_ok(), updatePrimary(), Qt::white);
    QWidget* dialog = CommonDialog::showCommonDialog(
        S::current().common_prompt(),
        kind == 0 ? S::current().update_latest_version() : QStringLiteral("无法获取版本更新信息"),
        {ok});
    QObject::connect(ok, &QPushButton::clicked, dialog, [this] { closeTopDialog(); });
    show(dialog, true);
  }

  void closeTopDialog() override {
    if (!platform::navigator::hasRootNavigator())
      return;
    auto& nav = platform::navigator::rootNavigator();
    if (nav.canPop())
      nav.pop();
  }

  void toast(const QString& text) override { ToastUtils::show(text); }

 private:
  // The dialogs' white card around `content`.
  static QWidget* card(QWidget* content) {
    return CommonDialog::showCustomDialog({content}, QMargins(), AlertDialogView::kDefaultInset);
  }

  static void show(QWidget* dialog, bool dismissible = false) {
    // Not closed by a tap outside it, but for the result dialog.
    if (!platform::navigator::hasRootNavigator()) {
      delete dialog;
      return;
    }
    platform::async::spawn(
        showAppDialog(&platform::navigator::rootNavigator(), dialog, dismissible));
  }

  QPointer<QProgressBar> bar_;
  QPointer<QLabel> status_;
};

}  // namespace

std::unique_ptr<UpdateUi> makeUpdateDialogs() {
  return std::make_unique<DialogUpdateUi>();
}
