#include "window/about_window.h"

#include "utils/message_catalogue.h"
#include "utils/multiple_windows.h"
#include "views/card_close_button.h"
#include "window/desktop_window.h"
#include "window/veil.h"
#include "window/window_states.h"

#include "platform/windows/window_shell.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWindow>

namespace {

QLabel* awText(const QString& text, int points, double alpha, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignHCenter);
  QFont f = label->font();
  f.setPointSize(points);
  label->setFont(f);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor::fromRgbF(0, 0, 0, alpha));
  label->setPalette(p);
  return label;
}

}  // namespace

AboutWindowWindow::AboutWindowWindow(const QVariantMap& initData, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("aboutWindow"));
  // Each value is taken only when it is a text that is not empty.
  auto take = [&initData](const char* key, QString& field) {
    const QVariant v = initData.value(QString::fromLatin1(key));
    if (v.typeId() == QMetaType::QString && !v.toString().isEmpty())
      field = v.toString();
  };
  take("appname", appName_);
  take("version", version_);
  take("buildVersion", buildVersion_);
  // The legal notice in the interface language (Chinese unless English is chosen).
  const std::optional<QString>& locale = MessageCatalogue::instance().currentLocale();
  notice_ = locale && MessageCatalogue::shortLocale(*locale) == QLatin1String("en")
                ? QStringLiteral("Copyright © 2024 Zorvi. All rights reserved.")
                : QStringLiteral("版权所有 © 2024 Zorvi。保留所有权利。");

  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 40, 0, 0);
  column->setSpacing(0);
  auto* logo = new QLabel;
  logo->setObjectName(QStringLiteral("aboutLogo"));
  logo->setFixedSize(132, 43);
  logo->setScaledContents(true);
  logo->setPixmap(QPixmap(QStringLiteral(":/assets/images/loginPageLogo.png")));
  column->addWidget(logo, 0, Qt::AlignHCenter);
  column->addSpacing(15);
  column->addWidget(awText(appName_, 18, 0.87, "aboutName"));
  column->addSpacing(8);
  column->addWidget(awText(versionLine(), 10, 0.54, "aboutVersion"));
  column->addSpacing(8);
  column->addWidget(awText(notice_, 10, 0.54, "aboutNotice"));
  column->addStretch();

  // The box has no title bar: its own × closes it, as Escape does.
  new CardCloseButton(this, QStringLiteral("aboutClose"), [] {
    if (platform::windows::WindowShell* shell = desktop_window::shell())
      shell->close();
  });
}

QVariantMap AboutWindowWindow::deviceData() {
  const VantleDeviceInfo& device = VantleDeviceInfo::instance();
  return {{"appname", device.appName},
          {"version", device.version},
          {"buildVersion", device.buildVersion}};
}

QCoro::Task<void> AboutWindowWindow::open() {
  std::function<QCoro::Task<void>()> create = []() -> QCoro::Task<void> {
    MultipleWindowUtils::addWindowHandle(QStringLiteral("AboutWindow"));
    MultipleWindowUtils::createWindow(AboutWindowState::toInitData(deviceData()));
    co_return;
  };
  co_await Veil::show<void>(std::move(create));
}

QString AboutWindowWindow::versionLine() const {
  return QStringLiteral("Version ") + version_ + QStringLiteral("(") + buildVersion_ +
         QStringLiteral(")");
}

void AboutWindowWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (QWindow* w = window()->windowHandle())
      w->startSystemMove();
  }
  QWidget::mousePressEvent(event);
}
