#include "app/about_window.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "app/app_log.h"
#include "app/common_alert.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/lumora_crash_report.h"
#include "app/lumora_settings.h"
#include "app/lumora_style.h"
#include "app/update_views.h"
#include "platform/userdefaults/user_defaults.h"

namespace lumora::app {

namespace {

const char kAboutSource[] = "src/app/mac/Lumora/Lumora/Controller/About/AboutWindowController";

QLabel* AboutLabel(QWidget* parent, const QString& text, int size, const QString& color) {
  auto* l = new QLabel(text, parent);
  l->setFont(LumoraFont(kRegularFace, size, size));
  l->setAlignment(Qt::AlignCenter);
  l->setStyleSheet(QStringLiteral("background: transparent; color: %1").arg(color));
  return l;
}

QPushButton* AboutLink(QWidget* parent, const QString& text, const QString& accessible) {
  auto* b = new QPushButton(text, parent);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(LumoraFont(kRegularFace, 12, 12));
  b->setStyleSheet(
      QStringLiteral("border: none; background: transparent; color: rgb(0, 116, 246)"));
  b->setAccessibleName(accessible);
  return b;
}

QWidget* Separator(QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 77)"));
  return w;
}

}  // namespace

AboutLinks AboutLinksFromSettings() {
  ::platform::userdefaults::UserDefaults d(SettingsPath());
  d.load();
  return {QString::fromStdString(d.stringValue("feedback_url")),
          QString::fromStdString(d.stringValue("licence_url")),
          QString::fromStdString(d.stringValue("privacy_url"))};
}

void OpenAboutLink(const QString& url, const char* what, QWidget* window) {
  if (url.isEmpty()) {
    APP_LOG(6, kAboutSource) << "the " << what << " page's address is not set";
    CommonAlert::alertWithContentInKeyWindow(QStringLiteral("此页面的地址尚未设置，暂时无法打开"),
                                             window);
    return;
  }
  OpenDownloadAddress(url, window);
}

AboutViewCloud::AboutViewCloud(QWidget* parent) : QWidget(parent) {
  resize(360, 340);
  auto* bg = new QWidget(this);
  bg->setObjectName(QStringLiteral("aboutBackground"));
  bg->setStyleSheet(QStringLiteral("#aboutBackground { background: white; }"));
  PlaceByFrame(bg, QRectF(0, 0, 360, 340), 340);
  logo_ = new QLabel(this);
  logo_->setPixmap(BundleImage(QStringLiteral("popup_logo@2x.png"), {66, 66}));
  logo_->setAccessibleDescription(QStringLiteral("Logo图像"));
  logo_->setAccessibleName(QStringLiteral("LogoImage"));
  const QString grey = QStringLiteral("rgb(51, 51, 54)");
  welcome_ = AboutLabel(this, QStringLiteral("Varnisk云投屏"), 28, grey);
  welcome_->setAccessibleName(QStringLiteral("WelcomeLabel"));
  welcome_->setAccessibleDescription(welcome_->text());
  // A fallback face may be wider than the product's: the name then shrinks to its frame.
  QFont face = welcome_->font();
  while (face.pixelSize() > 12 && QFontMetrics(face).horizontalAdvance(welcome_->text()) > 176)
    face.setPixelSize(face.pixelSize() - 1);
  welcome_->setFont(face);
  ::platform::userdefaults::UserDefaults d(SettingsPath());
  d.load();
  const int64_t env = d.intValue("LumoraPrepEnv", 0);
  const QString suffix = env == 1   ? QStringLiteral("Pre-Res")
                         : env == 2 ? QStringLiteral("Dev-Res")
                                    : QString();
  version_ =
      AboutLabel(this, QString::fromLatin1(kLumoraVersion) + QLatin1Char(' ') + suffix, 14, grey);
  version_->setAccessibleDescription(version_->text());
  feedback_ = AboutLink(this, QStringLiteral("意见反馈"), QStringLiteral("FeedbackButton"));
  software_ =
      AboutLink(this, QStringLiteral("软件许可及服务协议"), QStringLiteral("softwarebutton"));
  private_ = AboutLink(this, QStringLiteral("隐私政策"), QStringLiteral("privatebutton"));
  const QString legal = QStringLiteral("rgb(167, 167, 179)");
  QLabel* cn = AboutLabel(this, QStringLiteral("Lumora 版权所有"), 12, legal);
  QLabel* en =
      AboutLabel(this, QStringLiteral("Copyright © Lumora. All rights reserved."), 12, legal);
  PlaceByFrame(logo_, QRectF(147, 224, 66, 66), 340);
  PlaceByFrame(welcome_, QRectF(90, 172, 180, 42), 340);
  PlaceByFrame(version_, QRectF(110, 151, 140, 21), 340);
  PlaceByFrame(feedback_, QRectF(62, 66, 60, 21), 340);
  PlaceByFrame(Separator(this), QRectF(121, 68, 1, 13), 340);
  PlaceByFrame(software_, QRectF(123, 66, 115, 21), 340);
  PlaceByFrame(Separator(this), QRectF(238, 68, 1, 13), 340);
  PlaceByFrame(private_, QRectF(238, 66, 60, 21), 340);
  PlaceByFrame(cn, QRectF(120, 38, 120, 18), 340);
  PlaceByFrame(en, QRectF(45, 20, 270, 18), 340);
  connect(feedback_, &QPushButton::clicked, this, &AboutViewCloud::openFeedbackURL);
  connect(software_, &QPushButton::clicked, this, &AboutViewCloud::openSoftwareURL);
  connect(private_, &QPushButton::clicked, this, &AboutViewCloud::openPrivateURL);
}

QRectF AboutViewCloud::partFrame(QWidget* child) const {
  return PlacedFrame(child);
}

void AboutViewCloud::openFeedbackURL() {
  OpenAboutLink(AboutLinksFromSettings().feedback, "feedback");
}

void AboutViewCloud::openSoftwareURL() {
  OpenAboutLink(AboutLinksFromSettings().licence, "licence");
}

void AboutViewCloud::openPrivateURL() {
  OpenAboutLink(AboutLinksFromSettings().privacy, "privacy");
}

AboutWindowController::AboutWindowController() : window_(new DKWWindow(QRect(0, 0, 360, 340))) {
  window_->setWindowTitle(QStringLiteral("Lumora"));
  window_->setObjectName(QStringLiteral("aboutWindow"));
  window_->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  window_->setFixedSize(360, 340);
  view_ = new AboutViewCloud(window_);
  view_->setGeometry(0, 0, 360, 340);
  VKMulStatusHoverButton* close = MakeWindowCloseButton(window_);
  close->setAccessibleDescription(QStringLiteral("关闭按钮"));
  connect(close, &QPushButton::clicked, window_, &QWidget::hide);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    window_->move(screen->availableGeometry().center() - QPoint(180, 170));
}

void AboutWindowController::placeBeside(const QRect& other, const QRect& screen) {
  constexpr int kGap = 16;
  const QSize size = window_->size();
  const int top = std::clamp(other.top(), screen.top(), screen.bottom() + 1 - size.height());
  if (other.right() + kGap + size.width() <= screen.right() + 1)
    window_->move(other.right() + 1 + kGap, top);
  else if (other.left() - kGap - size.width() >= screen.left())
    window_->move(other.left() - kGap - size.width(), top);
  else
    window_->move(screen.left() + (screen.width() - size.width()) / 2,
                  screen.top() + (screen.height() - size.height()) / 2);
}

AboutWindowController::~AboutWindowController() {
  delete window_;
}

void AboutWindowController::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace lumora::app
