#include "app/update_views.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>
#include <algorithm>

#include "app/app_log.h"
#include "app/common_alert.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/loading_window.h"
#include "app/lumora_style.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"

namespace lumora::app {

namespace {

const char kUpdateSource[] = "src/app/mac/Lumora/Lumora/Modal/Update/DKWAppUpdateUtil";
const QString kLowVersion = QStringLiteral("当前的版本过低，请升级到最新版本。");
constexpr double kOneButtonX = 166;
constexpr double kLeftButtonX = 54;
constexpr double kRightButtonX = 278;

UrlOpener& Opener() {
  static UrlOpener opener;
  return opener;
}

}  // namespace

void SetUrlOpenerForTesting(UrlOpener opener) {
  Opener() = std::move(opener);
}

bool OpenDownloadAddress(const QString& url, QWidget* window) {
  // The address comes from the server: only web addresses reach the browser.
  const QUrl u(url);
  if (!u.isValid() ||
      (u.scheme() != QStringLiteral("https") && u.scheme() != QStringLiteral("http"))) {
    APP_LOG(3, kUpdateSource) << "download address refused (not a web address)";
    return false;
  }
  const bool opened = Opener() ? Opener()(url) : QDesktopServices::openUrl(u);
  if (opened)
    return true;
  // No browser here: the user still gets the page, by its address.
  APP_LOG(6, kUpdateSource) << "no browser opened the address";
  if (QMessageBox* box = CommonAlert::alertWithContentInKeyWindow(
          QStringLiteral("没有可以打开网页的程序，请复制以下地址到浏览器中打开：\n%1").arg(url),
          window)) {
    for (QLabel* label : box->findChildren<QLabel*>())
      label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  return false;
}

DKWUpdateFamilyView::DKWUpdateFamilyView(bool plain_buttons, QWidget* parent)
    : PartFrameView(parent) {
  background_ = QStringLiteral("弹框背景@2x.png");
  resize(492, 216);
  label_ = new QLabel(kLowVersion, this);
  StyleFamilyLabel(label_, 24, 24, QColor(0x33, 0x33, 0x33), true);
  place(label_, QRectF(0, 122, 492, 40));
  close_ = MakeFamilyButton(this, {13, 13}, "icon-close.png", "icon-close-normal@2x.png",
                            "icon-close-down@2x.png", plain_buttons);
  place(close_, QRectF(16, 192, 13, 13));
  confirm_ = MakeFamilyButton(this, {160, 50}, "button_normal@2x.png", "button_hover@2x.png",
                              "button_down@2x.png", plain_buttons);
  place(confirm_, QRectF(390, 9, 160, 50));
  setConfirmText(QStringLiteral("确定"));
  cancel_ = MakeFamilyButton(this, {160, 50}, "幽灵按钮-normal@2x.png", "幽灵按钮-hover@2x.png",
                             "幽灵按钮-pressed@2x.png", plain_buttons);
  const bool face = HasFontFamily(QStringLiteral("PingFangSC-Regular"));
  cancel_->setDrawText(QStringLiteral("否"), QColor(0x2f, 0x7c, 0xf6), FamilyButtonFont(),
                       BigButtonTextPoint(QStringLiteral("否"), face));
  place(cancel_, QRectF(kLeftButtonX, 34, 160, 50));
  connect(cancel_, &QPushButton::clicked, this, [this] { cancelView(); });
  connect(close_, &QPushButton::clicked, this, [this] { reportAndExitApp(); });
  connect(confirm_, &QPushButton::clicked, this, [this] {
    // The action may replace itself (a type change), so it runs from a copy.
    const Action action = confirm_action_;
    if (action)
      action();
  });
}

void DKWUpdateFamilyView::showAt(VKMulStatusHoverButton* button, double x) {
  place(button, QRectF(x, 34, 160, 50));
  if (button->isHidden())
    button->show();
}

void DKWUpdateFamilyView::setConfirmText(const QString& text) {
  const bool face = HasFontFamily(QStringLiteral("PingFangSC-Regular"));
  confirm_->setDrawText(text, Qt::white, FamilyButtonFont(), BigButtonTextPoint(text, face));
}

void DKWUpdateFamilyView::showTips(const QString& tips) {
  if (!tips.isEmpty())
    label_->setText(tips);
  if (label_->text().size() >= 19)
    place(label_, QRectF(15, 92, 462, 90));
}

void DKWUpdateFamilyView::downLoadNewVersionFile() {
  OpenDownloadAddress(download_url_);
  if (current_type_ == 0)
    cancelView();
}

void DKWUpdateFamilyView::cancelView() {
  if (window())
    window()->hide();
}

void DKWUpdateFamilyView::exitApp() {
  EndProcess(0);
}

DKWUpdateView::DKWUpdateView(QWidget* parent) : DKWUpdateFamilyView(false, parent) {}

void DKWUpdateView::setUpdateType(int type, const QString& tips) {
  current_type_ = type;
  if (type == 0) {
    showAt(cancel_, kLeftButtonX);
    showAt(confirm_, kRightButtonX);
    label_->setText(kLowVersion);
  } else if (type == 1) {
    if (confirm_->isHidden())
      close_->show();
    showAt(confirm_, kOneButtonX);
    cancel_->hide();
    showTips(tips);
  } else if (type == 2) {
    showAt(confirm_, kOneButtonX);
    cancel_->hide();
    label_->setText(QStringLiteral("不能同时启动多个投屏发送端"));
    setConfirmAction([this] { exitApp(); });
  }
}

void DKWUpdateView::setUpdateVersionURL(const QString& url) {
  download_url_ = url;
  setConfirmAction([this] { downLoadNewVersionFile(); });
}

void DKWUpdateView::reportAndExitApp() {
  exitApp();
}

DKWAutoUpdateView::DKWAutoUpdateView(QWidget* parent) : DKWUpdateFamilyView(true, parent) {
  QPointer<DKWAutoUpdateView> self(this);
  creep_timer_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (self)
      self->startProgressBarIncrement();
  });
}

DKWAutoUpdateView::~DKWAutoUpdateView() {
  creep_timer_->Stop();
}

QProgressBar* DKWAutoUpdateView::ensureBar() {
  if (!bar_) {
    bar_ = new QProgressBar(this);
    // Stages 0 to 7 in hundredths, so the creeping steps of 0.2 and 0.5 show.
    bar_->setRange(0, 700);
    bar_->setTextVisible(false);
    bar_value_ = current_progress_;
    bar_->setValue(static_cast<int>(bar_value_ * 100));
    place(bar_, QRectF(52, 87, 388, 2));
  }
  return bar_;
}

void DKWAutoUpdateView::setBarValue(double value) {
  // The bar never moves back and stops at the last stage.
  bar_value_ = std::min(7.0, std::max(bar_value_, value));
  if (bar_)
    bar_->setValue(static_cast<int>(bar_value_ * 100 + 0.5));
}

void DKWAutoUpdateView::setUpdateType(int type, const QString& tips) {
  current_type_ = type;
  const bool installing = type == 4;
  if (!installing && bar_)
    bar_->hide();
  switch (type) {
    case 0:
      showAt(cancel_, kLeftButtonX);
      showAt(confirm_, kRightButtonX);
      label_->setText(kLowVersion);
      break;
    case 1:
      showAt(confirm_, kOneButtonX);
      close_->show();
      cancel_->hide();
      showTips(tips);
      break;
    case 2:
      showAt(confirm_, kOneButtonX);
      cancel_->hide();
      label_->setText(QStringLiteral("不能同时启动多个投屏发送端"));
      setConfirmAction([this] { exitApp(); });
      break;
    case 4:
      confirm_->hide();
      cancel_->hide();
      close_->show();
      label_->setText(QStringLiteral("正在安装..."));
      ensureBar()->show();
      startProgressBarIncrement();
      break;
    case 5:
      showAt(confirm_, kOneButtonX);
      setConfirmText(QStringLiteral("好的"));
      cancel_->hide();
      label_->setText(QStringLiteral("安装失败，下次应用启动时将重试"));
      setConfirmAction([this] { cancelView(); });
      break;
    default:  // 3, and any number above 5: the automatic update offered
      if (type < 0)
        break;
      showAt(cancel_, kLeftButtonX);
      showAt(confirm_, kRightButtonX);
      setConfirmText(QStringLiteral("立即升级"));
      close_->show();
      label_->setText(QStringLiteral("当前的版本过低，请升级到最新版本"));
      setConfirmAction([this] { showAutoUpdateViewProgress(); });
      break;
  }
}

void DKWAutoUpdateView::setUpdateVersionURL(const QString& url) {
  download_url_ = url;
  setConfirmAction([this] { downLoadNewVersionFile(); });
}

void DKWAutoUpdateView::updateProgress(int stage, int) {
  current_progress_ = stage;
  if (stage >= 5 && stage - bar_value_ >= 2.0)
    setBarValue(stage);
}

void DKWAutoUpdateView::setForceConfirmBtnToAutoUpdate() {
  setConfirmAction([this] { showAutoUpdateViewProgress(); });
}

void DKWAutoUpdateView::switchToAutoUpdate() {
  setForceConfirmBtnToAutoUpdate();
}

void DKWAutoUpdateView::showAutoUpdateViewProgress() {
  setUpdateType(4, QString());
}

void DKWAutoUpdateView::showAutoUpdateFail() {
  setUpdateType(5, QString());
}

void DKWAutoUpdateView::setAutoUpdateConfirmBtnTarget(Action install) {
  if (current_type_ == 3) {
    setConfirmAction([install] { performSelectorSafely(install); });
  } else if (current_type_ == 4) {
    setBarValue(7.0);
    if (!cancel_install_clicked_)
      performSelectorSafely(install);
  }
}

void DKWAutoUpdateView::resetForceUpdateConfirmBtnTarget(Action install) {
  if (current_type_ == 1) {
    setConfirmAction([install] { performSelectorSafely(install); });
  } else if (current_type_ == 4 && !cancel_install_clicked_) {
    performSelectorSafely(install);
  }
}

void DKWAutoUpdateView::resetConfirmBtnActionWithUpdateFail() {
  if (current_type_ == 1 || current_type_ == 3)
    setConfirmAction([this] { showAutoUpdateFail(); });
}

void DKWAutoUpdateView::performSelectorSafely(const Action& action) {
  if (action)
    action();
}

void DKWAutoUpdateView::startProgressBarIncrement() {
  if (current_progress_ >= bar_value_)
    setBarValue(bar_value_ + (current_progress_ - bar_value_ >= 3.0 ? 0.5 : 0.2));
  // The next step 0.1 s later, while the bar is short of the end and the type is still 4.
  if (bar_value_ < 7.0 && current_type_ == 4)
    creep_timer_->Start(kCreepStepMs, true);  // ignored while it runs
  else
    creep_timer_->Stop();
}

void DKWAutoUpdateView::reportAndExitApp() {
  if (current_type_ == 3) {
    cancelView();
  } else if (current_type_ == 4) {
    cancel_install_clicked_ = true;
    cancelView();
  } else {
    exitApp();
  }
}

DKWForceUpdate::DKWForceUpdate() = default;

DKWForceUpdate::~DKWForceUpdate() {
  delete window_;
}

void DKWForceUpdate::startForceUpdate(const QString& url, const QString& tips) {
  if (!view_) {
    view_ = new DKWUpdateView();
    window_ = HostInAlertWindow(view_);
  }
  view_->setUpdateType(1, tips);
  view_->setUpdateVersionURL(url);
  window_->show();
  window_->raise();
}

DKWAutoUpdate& DKWAutoUpdate::sharedInstance() {
  static DKWAutoUpdate* instance = new DKWAutoUpdate();
  return *instance;
}

DKWAutoUpdate::DKWAutoUpdate() = default;

DKWAutoUpdate::~DKWAutoUpdate() {
  if (grace_timer_)
    grace_timer_->Stop();
}

void DKWAutoUpdate::setFramework(std::unique_ptr<UpdateFramework> framework) {
  framework_ = std::move(framework);
}

bool DKWAutoUpdate::startTolvaneAutoUpdateWithXML(const std::string& feed_xml) {
  install_finished_ = false;
  if (grace_timer_)
    grace_timer_->Stop();
  if (!framework_) {
    APP_LOG(3, kUpdateSource) << "DKWAutoUpdate no software-update framework on this system";
    return false;
  }
  framework_->checkForUpdatesWithFeed(feed_xml);
  return true;
}

void DKWAutoUpdate::didFindValidUpdate() {
  if (delegate_)
    delegate_->DKWAutoUpdateDidFindValidUpdate();
}

void DKWAutoUpdate::didNotFindUpdate() {
  APP_LOG(5, kUpdateSource) << "DKWAutoUpdate updaterDidNotFindUpdate";
}

void DKWAutoUpdate::didShowAutoUpdateProgress(int stage) {
  APP_LOG(5, kUpdateSource) << "standardUserDriverDidShowAutoUpdateProgress updateProgress = "
                            << stage;
  if (delegate_)
    delegate_->DKWAutoUpdateDidUpdateProgress(stage);
}

void DKWAutoUpdate::didShowCustomViewWithInstall(std::function<void()> install) {
  install_finished_ = true;
  if (delegate_)
    delegate_->DKWAutoUpdateDidUpdateFinish(std::move(install));
}

void DKWAutoUpdate::didShowModalAlert(const std::string&, const std::string&) {
  if (!grace_timer_) {
    grace_timer_ = platform::CreateTimer(baseadapter::GetMainLoop(), [this] {
      if (!install_finished_ && delegate_)
        delegate_->DKWAutoUpdateDidAutoUpdateFail();
    });
  }
  grace_timer_->Stop();
  grace_timer_->Start(kAlertGraceMs, false);
}

DKWAppUpdateUtil::DKWAppUpdateUtil() : DKWAppUpdateUtil(DKWAutoUpdate::sharedInstance()) {}

DKWAppUpdateUtil::DKWAppUpdateUtil(DKWAutoUpdate& driver) : driver_(&driver) {}

DKWAppUpdateUtil::~DKWAppUpdateUtil() {
  if (driver_->delegate() == this)
    driver_->setDelegate(nullptr);
  delete window_;
}

DKWAutoUpdateView* DKWAppUpdateUtil::ensureView() {
  if (!view_) {
    view_ = new DKWAutoUpdateView();
    window_ = HostInAlertWindow(view_);
  }
  return view_;
}

void DKWAppUpdateUtil::bringToFront() {
  // Window level 25: above ordinary windows.
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  window_->show();
  window_->raise();
}

void DKWAppUpdateUtil::LumoraShouldUpdate(const QString& url, const QString& extra) {
  update_started_ = true;
  if (!extra.isEmpty()) {
    APP_LOG(5, kUpdateSource) << "DKWAutoUpdateUtil startAutoUpdate = " << extra.toStdString();
    driver_->setDelegate(this);
    if (driver_->startTolvaneAutoUpdateWithXML(extra.toStdString()))
      return;
    // Without the framework the download notice stands in for the automatic update.
  }
  ensureView()->setUpdateType(0, QString());
  view_->setUpdateVersionURL(url);
  bringToFront();
}

void DKWAppUpdateUtil::LumoraHasForceUpdate(const QString&, const QString&, const QString& tips) {
  has_force_update_ = true;
  if (update_started_)
    ensureView()->setUpdateType(1, tips);
}

void DKWAppUpdateUtil::showDuplicateAppWarning() {
  ensureView()->setUpdateType(2, QString());
  bringToFront();
}

void DKWAppUpdateUtil::closeWindow() {
  if (window_)
    window_->close();
  delete window_;
  window_ = nullptr;
  view_ = nullptr;
}

void DKWAppUpdateUtil::DKWAutoUpdateDidFindValidUpdate() {
  if (report_)
    report_(153, 0);
  ensureView();
  if (has_force_update_)
    view_->setForceConfirmBtnToAutoUpdate();
  else
    view_->setUpdateType(3, QStringLiteral("当前版本过低，请更新到最新版本"));
  bringToFront();
}

void DKWAppUpdateUtil::DKWAutoUpdateDidUpdateProgress(int stage) {
  APP_LOG(5, kUpdateSource) << "DKWAutoUpdateUtil DKWAutoUpdateDidUpdateProgress = " << stage;
  ensureView()->updateProgress(stage, 7);
  static const int kStageEvents[] = {0, 154, 0, 155, 156, 0, 157, 158};
  if (stage >= 1 && stage <= 7 && kStageEvents[stage] != 0 && report_)
    report_(kStageEvents[stage], 0);
}

void DKWAppUpdateUtil::DKWAutoUpdateDidUpdateFinish(std::function<void()> install) {
  ensureView();
  if (has_force_update_)
    view_->resetForceUpdateConfirmBtnTarget(std::move(install));
  else
    view_->setAutoUpdateConfirmBtnTarget(std::move(install));
}

void DKWAppUpdateUtil::DKWAutoUpdateDidAutoUpdateFail() {
  ensureView();
  if (view_->currentType() == 4)
    view_->setUpdateType(5, QString());
  else
    view_->resetConfirmBtnActionWithUpdateFail();
}

}  // namespace lumora::app
