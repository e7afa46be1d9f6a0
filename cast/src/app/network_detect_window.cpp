#include "app/network_detect_window.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/app_log.h"
#include "app/common_alert.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/lumora_settings.h"
#include "app/lumora_style.h"
#include "app/screen_panel.h"
#include "dkw/util/clock.h"
#include "platform/filedialogs/file_dialogs.h"
#include "platform/notifycenter/notification_center.h"
#include "platform/userdefaults/user_defaults.h"

namespace lumora::app {

namespace {

const char kDetectSource[] =
    "src/app/mac/Lumora/Lumora/Controller/NetworkDetect/NetworkDetectViewController";

QLabel* DetectLabel(QWidget* parent,
                    const QString& text,
                    int size,
                    const QString& color,
                    Qt::Alignment a) {
  auto* l = new QLabel(text, parent);
  l->setFont(LumoraFont(kRegularFace, size, size));
  l->setStyleSheet(QStringLiteral("background: transparent; color: %1").arg(color));
  l->setAlignment(a | Qt::AlignVCenter);
  return l;
}

void PlaceIn(QWidget* child, const QRectF& frame, int height) {
  child->setGeometry(FlipRect(frame, height));
}

VKMulStatusHoverButton* DetectButton(QWidget* parent,
                                     QSize size,
                                     const QString& text,
                                     QColor color,
                                     QPointF at) {
  auto* b = new VKMulStatusHoverButton(parent);
  b->resize(size);
  b->setDrawText(
      text, color,
      LumoraFont(kRegularFace, size.height() > 40 ? 24 : 16, size.height() > 40 ? 24 : 16), at);
  return b;
}

QPixmap Filled(QSize size, QColor fill, QColor border = Qt::transparent) {
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 4, 4);
  return pm;
}

int SettingStall() {
  ::platform::userdefaults::UserDefaults d(SettingsPath());
  d.load();
  const int64_t v =
      d.intValue("NetworkDetectStallMs", NetworkDetectViewController::kDefaultStallMs);
  return v > 0 ? static_cast<int>(v) : NetworkDetectViewController::kDefaultStallMs;
}

}  // namespace

IpListTableCellView::IpListTableCellView(const QString& address,
                                         const QString& name,
                                         const QString& state,
                                         QWidget* parent)
    : QWidget(parent) {
  setFixedHeight(30);
  setMinimumWidth(600);
  text_ = DetectLabel(this, address + QStringLiteral(" | ") + name, 14, QStringLiteral("black"),
                      Qt::AlignLeft);
  text_->setGeometry(0, 0, 500, 30);
  const bool ok = state == QStringLiteral("成功");
  state_ =
      DetectLabel(this, state, 14, ok ? QStringLiteral("rgb(0, 116, 246)") : QStringLiteral("red"),
                  Qt::AlignRight);
  state_->setGeometry(550, 0, 40, 30);
  text_->setAccessibleName(QStringLiteral("TableCell"));
  state_->setAccessibleName(QStringLiteral("TableCell"));
}

NetworkDetectViewCloud::NetworkDetectViewCloud(QWidget* parent) : QWidget(parent) {
  resize(700, 500);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  start_ = new QWidget(this);
  start_->setGeometry(0, 0, 700, 500);
  auto* icon = new QLabel(start_);
  icon->setPixmap(BundleImage(QStringLiteral("popup_icon_network@2x.png"), {105, 105}));
  icon->setAccessibleName(QStringLiteral("LogoImage"));
  PlaceIn(icon, QRectF(297, 269, 105, 105), 500);
  welcome_ = DetectLabel(start_, QStringLiteral("网络检测"), 28, QStringLiteral("black"),
                         Qt::AlignHCenter);
  welcome_->setAccessibleName(QStringLiteral("WelcomeLabel"));
  PlaceIn(welcome_, QRectF(150, 217, 400, 46), 500);
  help_ = DetectLabel(start_, QStringLiteral("请点击开始检测"), 14,
                      QStringLiteral("rgb(167, 167, 179)"), Qt::AlignHCenter);
  help_->setAccessibleName(QStringLiteral("HelpLabel"));
  PlaceIn(help_, QRectF(130, 194, 440, 25), 500);
  const bool medium = HasFontFamily(QStringLiteral("PingFangSC-Medium"));
  confirm_ = DetectButton(start_, {378, 50}, QStringLiteral("开始检测"), Qt::white,
                          QPointF(135, medium ? 2 : 7));
  confirm_->setNormalImage(Filled({378, 50}, QColor(0x2f, 0x7c, 0xf6)));
  confirm_->setAlternateImage(Filled({378, 50}, QColor(0x1d, 0x5f, 0xc8)));
  confirm_->setAccessibleName(QStringLiteral("ConfirmButton"));
  PlaceIn(confirm_, QRectF(161, 126, 378, 50), 500);

  result_ = new QWidget(this);
  result_->setGeometry(0, 0, 700, 500);
  result_->hide();
  result_icon_ = new QLabel(result_);
  result_icon_->setAccessibleName(QStringLiteral("ResultIconImage"));
  PlaceIn(result_icon_, QRectF(40, 390, 48, 48), 500);
  setResultIcon(QStringLiteral("popup_icon_success@2x.png"));
  main_result_ = DetectLabel(result_, QStringLiteral("网络异常"), 24,
                             QStringLiteral("rgb(51, 51, 54)"), Qt::AlignLeft);
  main_result_->setAccessibleName(QStringLiteral("MainResult"));
  PlaceIn(main_result_, QRectF(103, 410, 156, 36), 500);
  sub_result_ = DetectLabel(result_, QStringLiteral("部分网络连接异常"), 16,
                            QStringLiteral("rgb(120, 120, 128)"), Qt::AlignLeft);
  sub_result_->setAccessibleName(QStringLiteral("SubResult"));
  PlaceIn(sub_result_, QRectF(103, 386, 332, 24), 500);
  const bool face = HasFontFamily(kRegularFace);
  export_ = DetectButton(result_, {100, 30}, QStringLiteral("导出结果"), QColor(0, 116, 246),
                         QPointF(18, face ? 0 : 7));
  export_->setNormalImage(Filled({100, 30}, Qt::white, QColor(0, 116, 246)));
  export_->setAccessibleName(QStringLiteral("ResultExportButton"));
  PlaceIn(export_, QRectF(450, 416, 100, 30), 500);
  redetect_ = DetectButton(result_, {100, 30}, QStringLiteral("重新检测"), Qt::white,
                           QPointF(18, face ? 0 : 7));
  redetect_->setNormalImage(Filled({100, 30}, QColor(0, 116, 246)));
  redetect_->setAccessibleName(QStringLiteral("RedetectButton"));
  PlaceIn(redetect_, QRectF(560, 416, 100, 30), 500);
  auto* line = new QLabel(result_);
  line->setStyleSheet(QStringLiteral("background: rgb(229, 229, 229)"));
  PlaceIn(line, QRectF(40, 370, 620, 1), 500);
  auto* scroll = new QScrollArea(result_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* list = new QWidget();
  list->setStyleSheet(QStringLiteral("background: white"));
  list_layout_ = new QVBoxLayout(list);
  list_layout_->setContentsMargins(0, 0, 0, 0);
  list_layout_->setSpacing(0);
  list_layout_->addStretch();
  scroll->setWidget(list);
  PlaceIn(scroll, QRectF(40, 65, 620, 300), 500);
}

void NetworkDetectViewCloud::setResultIcon(const QString& name) {
  icon_name_ = name;
  result_icon_->setPixmap(BundleImage(name, {48, 48}));
}

void NetworkDetectViewCloud::setLoadingState(bool loading) {
  if (!spinner_) {
    spinner_ = new LoadingSpinner(start_, 25);
    PlaceIn(spinner_, QRectF(340, 138, 25, 25), 500);
  }
  spinner_->setVisible(loading);
  spinner_->raise();
  confirm_->resetDrawText(loading ? QStringLiteral(" ") : QStringLiteral("开始检测"), Qt::white);
}

void NetworkDetectViewCloud::reloadData() {
  for (IpListTableCellView* r : rows_)
    delete r;
  rows_.clear();
  for (qsizetype i = 0; i < ipDescriptionList.size(); ++i) {
    auto* row = new IpListTableCellView(ipUrlList.value(i), ipDescriptionList.value(i),
                                        ipStateList.value(i), nullptr);
    list_layout_->insertWidget(static_cast<int>(i), row);
    rows_.push_back(row);
  }
}

NetworkDetectViewController::NetworkDetectViewController(QWidget* host, int stall_ms)
    : view_(new NetworkDetectViewCloud(host)), stall_ms_(stall_ms) {
  connect(view_->confirmBtn(), &QPushButton::clicked, this,
          [this] { networkConfirmButtonClick(); });
  connect(view_->reDetectBtn(), &QPushButton::clicked, this,
          [this] { networkConfirmButtonClick(); });
  connect(view_->resultExportBtn(), &QPushButton::clicked, this,
          [this] { resultExportButtonClicked(); });
  QPointer<NetworkDetectViewController> self(this);
  stall_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (!self || !self->detecting_)
      return;
    APP_LOG(3, kDetectSource) << "network detection reported nothing in time";
    // The servers reported so far count as failed.
    std::vector<baseadapter::IpPingTask> failed = self->reported_;
    for (auto& t : failed)
      t.result = 0;
    self->OnNetworkDetectFinished(failed, self->ping_time_ > 0 ? self->ping_time_ : 3,
                                  self->timeout_value_ > 0 ? self->timeout_value_ : 2000);
  });
}

NetworkDetectViewController::~NetworkDetectViewController() {
  stall_->Stop();
}

void NetworkDetectViewController::networkConfirmButtonClick() {
  view_->networkDetectView()->show();
  view_->detectResultView()->hide();
  view_->confirmBtn()->setEnabled(false);
  view_->setLoadingState(true);
  detecting_ = true;
  reported_.clear();
  stall_->Stop();
  stall_->Start(static_cast<uint64_t>(stall_ms_), false);
  ::platform::notifycenter::NotificationCenter::Default().Post("NETWORK_BUTTON_CLICKED", 0);
}

void NetworkDetectViewController::OnNetworkStateUpdate(const QString& text,
                                                       int current,
                                                       int total) {
  view_->welcomeLabel()->setText(QStringLiteral("正在检测(%1/%2)").arg(current).arg(total));
  view_->helpLabel()->setText(text);
  if (!detecting_)
    return;
  // "name | address": the server being checked now.
  const qsizetype bar = text.indexOf(QStringLiteral(" | "));
  baseadapter::IpPingTask t;
  t.name = (bar >= 0 ? text.left(bar) : text).toStdString();
  t.host = (bar >= 0 ? text.mid(bar + 3) : QString()).toStdString();
  reported_.push_back(t);
  stall_->Stop();
  stall_->Start(static_cast<uint64_t>(stall_ms_), false);
}

void NetworkDetectViewController::OnNetworkDetectFinished(
    const std::vector<baseadapter::IpPingTask>& tasks,
    int times,
    int timeout) {
  detecting_ = false;
  stall_->Stop();
  view_->confirmBtn()->setEnabled(true);
  view_->setLoadingState(false);
  view_->networkDetectView()->hide();
  view_->detectResultView()->show();
  timeout_value_ = timeout;
  ping_time_ = times;
  all_succeeded_ = all_failed_ = true;
  view_->ipUrlList.clear();
  view_->ipDescriptionList.clear();
  view_->ipStateList.clear();
  view_->ipSuccessNumber.clear();
  for (const baseadapter::IpPingTask& t : tasks) {
    // The server checked is named with its port, when the check connected to one.
    QString address = QString::fromStdString(t.host);
    if (t.port != 0)
      address = (address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']')
                                                    : address) +
                QLatin1Char(':') + QString::number(t.port);
    view_->ipUrlList << address;
    view_->ipDescriptionList << QString::fromStdString(t.name);
    view_->ipSuccessNumber.push_back(t.result);
    if (t.result < 1) {
      view_->ipStateList << QStringLiteral("失败");
      all_succeeded_ = false;
    } else {
      view_->ipStateList << QStringLiteral("成功");
      all_failed_ = false;
    }
  }
  view_->reloadData();
  if (all_succeeded_) {
    view_->mainResult()->setText(QStringLiteral("网络正常"));
    view_->subResult()->setText(QStringLiteral("完成网络检测，当前网络连接正常"));
    view_->setResultIcon(QStringLiteral("popup_icon_success@2x.png"));
  } else {
    view_->mainResult()->setText(QStringLiteral("网络异常"));
    view_->subResult()->setText(all_failed_ ? QStringLiteral("连接失败，请检查网络是否连接至互联网")
                                            : QStringLiteral("部分连接失败，请检查网络配置"));
    view_->setResultIcon(QStringLiteral("popup_icon_error@2x.png"));
  }
}

QString NetworkDetectViewController::getNowTimeString() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString NetworkDetectViewController::reportText() const {
  const QString rule = QString(62, QLatin1Char('-'));
  QString out = rule + QLatin1Char('\n');
  out += QStringLiteral("网络检测日志 - ") + getNowTimeString() + QLatin1Char('\n');
  out += QStringLiteral("网络检测设置 - 超时时长 = %1 ms，检测次数 = %2 次\n")
             .arg(timeout_value_)
             .arg(ping_time_);
  out += rule + QLatin1Char('\n');
  for (qsizetype i = 0; i < view_->ipUrlList.size(); ++i) {
    const int ok = view_->ipSuccessNumber[static_cast<size_t>(i)];
    out += QStringLiteral("%1|%2 ··· %3")
               .arg(view_->ipUrlList[i], view_->ipDescriptionList[i], view_->ipStateList[i]);
    out += ok >= 1 ? QStringLiteral(", 成功次数 %1/%2").arg(ok).arg(ping_time_)
                   : QStringLiteral(", 域名连接失败");
    out += QLatin1Char('\n');
  }
  return out;
}

void NetworkDetectViewController::resultExportButtonClicked() {
  // The dialog opens in the user's documents folder (the home folder without one), never in
  // the folder the program was started from.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QDir(folder).exists())
    folder = QDir::homePath();
  const QString path = ::platform::filedialogs::saveFileName(
      view_->window(), QStringLiteral("Choose the path to save the report"),
      QDir(folder).filePath(QStringLiteral("NetworkDetectReport.txt")),
      {QStringLiteral("位置："), QStringLiteral("文件名："), QStringLiteral("文件类型："),
       QStringLiteral("保存"), QStringLiteral("取消")});
  if (path.isEmpty())
    return;
  QFile f(path);
  // Replaced when it exists. Either way the user is told: where the report is, or that it is
  // not there.
  const QByteArray text = reportText().toUtf8();
  const bool written = f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       f.write(text) == text.size() && f.flush();
  f.close();
  if (!written) {
    APP_LOG(3, kDetectSource) << "network detection report not written: "
                              << f.errorString().toStdString();
    CommonAlert::alertWithContent(
        QStringLiteral("检测报告未能保存：%1").arg(QDir::toNativeSeparators(path)),
        view_->window());
    return;
  }
  APP_LOG(5, kDetectSource) << "network detection report saved";
  CommonAlert::alertWithContent(
      QStringLiteral("检测报告已保存到 %1").arg(QDir::toNativeSeparators(path)), view_->window());
}

NetworkDetectWindowController::NetworkDetectWindowController(int stall_ms)
    : window_(new DKWWindow(QRect(0, 0, 700, 500))) {
  window_->setWindowTitle(QStringLiteral("网络检测"));
  window_->setAttribute(Qt::WA_TranslucentBackground, false);
  window_->resize(700, 500);
  controller_ = std::make_unique<NetworkDetectViewController>(
      window_, stall_ms > 0 ? stall_ms : SettingStall());
  controller_->networkDetectView()->setGeometry(0, 0, 700, 500);
  auto* close = MakeWindowCloseButton(window_);
  QObject::connect(close, &QPushButton::clicked, window_, &QWidget::hide);
}

NetworkDetectWindowController::~NetworkDetectWindowController() {
  controller_.reset();
  delete window_;
}

void NetworkDetectWindowController::showWindow() {
  window_->move(MainScreenRect().center() - QPoint(350, 250));
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void NetworkDetectWindowController::OnNetworkDetectFinished(
    std::vector<baseadapter::IpPingTask> tasks,
    int times,
    int timeout) {
  if (controller_)
    controller_->OnNetworkDetectFinished(tasks, times, timeout);
}

void NetworkDetectWindowController::OnNetworkStateUpdate(const std::string& text,
                                                         int current,
                                                         int total) {
  if (controller_)
    controller_->OnNetworkStateUpdate(QString::fromStdString(text), current, total);
}

}  // namespace lumora::app
