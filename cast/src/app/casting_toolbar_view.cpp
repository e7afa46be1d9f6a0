#include "app/casting_toolbar_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "app/alert_views.h"
#include "app/app_log.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/hover_label.h"
#include "app/lumora_style.h"
#include "app/receiver_list.h"
#include "app/screen_panel.h"
#include "app/toolbar_button.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"
#include "platform/notifycenter/notification_center.h"

namespace lumora::app {

namespace {

const char kToolbarViewSource[] = "src/app/mac/Lumora/Lumora/View/Cloud/CastingToolbarViewCloud";
constexpr double kStripWidth = 706;
// The notice under the receiver's name, and the room its text keeps from the ends when wider.
constexpr int kNoticeWidth = 153;
constexpr int kNoticePadding = 14;

// A notice on the screen: its background image with the children over it.
class NoticePanel : public ScreenPanel {
 public:
  NoticePanel(const char* image, QSize size) : image_(QString::fromUtf8(image)) { resize(size); }
  std::function<void()> onClick;
  void setImage(const char* image) {
    image_ = QString::fromUtf8(image);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(rect(), BundleImage(image_, size()));
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onClick)
      onClick();
  }

 private:
  QString image_;
};

QLabel* NoticeText(QWidget* parent, const QString& text, const QRectF& frame, int height) {
  auto* l = new QLabel(text, parent);
  l->setFont(LumoraFont(kRegularFace, 14, 14));
  l->setStyleSheet(QStringLiteral("color: white; background: transparent"));
  l->setGeometry(FlipRect(frame, height));
  return l;
}

QString TwoDigits(int v) {
  return v > 9 ? QString::number(v) : QStringLiteral("0") + QString::number(v);
}

// Where a vertically centred one-line label draws its baseline, from its own top.
double CentredBaseline(const QLabel& label) {
  const QFontMetricsF fm(label.font());
  return (label.height() - fm.height()) / 2 + fm.ascent();
}

std::shared_ptr<base::Timer> ViewTimer(QObject* owner, std::function<void()> task) {
  QPointer<QObject> self(owner);
  return platform::CreateTimer(baseadapter::GetMainLoop(), [self, task] {
    if (self)
      task();
  });
}

// The click area over the receiver name: each click opens or closes the list; five clicks in
// a row (each within the double-click interval of the previous) are the diagnostic switch.
class ClickArea : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void()> onClick;
  std::function<void()> onFiveClicks;
  // The pointer's entry and exit: the area lies over the receiver's name, which would never
  // see the pointer come (nor show its tip) without them.
  std::function<void()> onEnter;
  std::function<void()> onLeave;
  void click() {
    const int64_t now = platform::NowMs();
    count_ = (last_ms_ >= 0 && now - last_ms_ <= 500) ? count_ + 1 : 1;
    last_ms_ = now;
    if (onClick)
      onClick();
    if (count_ == 5) {
      count_ = 0;
      last_ms_ = -1;
      if (onFiveClicks)
        onFiveClicks();
    }
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
      click();
  }
  void enterEvent(QEnterEvent* event) override {
    QWidget::enterEvent(event);
    if (onEnter)
      onEnter();
  }
  void leaveEvent(QEvent* event) override {
    QWidget::leaveEvent(event);
    if (onLeave)
      onLeave();
  }

 private:
  int count_ = 0;
  int64_t last_ms_ = -1;
};

}  // namespace

class CastingToolbarViewCloud::Side : public controller::sender::CastingUIDelegate {
 public:
  explicit Side(CastingToolbarViewCloud* v) : v_(v) {}
  void onNetWorkStateTips(bool show) override {
    if (v_)
      v_->onNetWorkStateTips(show);
  }
  void onNetworkStateGridChange(controller::LumoraNetworkGrid grid) override {
    if (v_)
      v_->onNetworkStateGridChange(static_cast<int>(grid));
  }
  void onDisconnectPopup(const std::optional<std::string>&) override {
    if (v_)
      v_->onDisconnectPopup();
  }
  void onStreamReconnect(const std::optional<std::string>&) override {
    if (v_)
      v_->onStreamReconnect();
  }
  void onMultiCastDiscovery(const std::string&) override {}
  void updateReceiverMember(const std::vector<controller::sender::DKWUser>& members) override {
    if (v_)
      v_->updateReceiverMember(members);
  }
  void updateShowingCastingMemberName(const controller::sender::DKWUser& member) override {
    if (v_)
      v_->updateShowingCastingMemberName(member);
  }
  void onPauseButtonEnable(bool enable) override {
    if (v_)
      v_->onPauseButtonEnable(enable);
  }
  void onReceiverLeft() override {
    if (v_)
      v_->onReceiverLeft();
  }

 private:
  QPointer<CastingToolbarViewCloud> v_;
};

CastingToolbarViewCloud::CastingToolbarViewCloud(QWidget* parent)
    : QWidget(parent), side_(std::make_shared<Side>(this)) {
  resize(706, 40);
  setAttribute(Qt::WA_TranslucentBackground, true);
  const bool face = HasFontFamily(kRegularFace);
  network_bar_ = new QLabel(this);
  network_bar_->setAccessibleName(QStringLiteral("NetworkBarImage"));
  place(network_bar_, QRectF(15, 13, 13, 13));
  setNetworkImage(QStringLiteral("信号1@2x.png"));
  time_label_ = new QLabel(this);
  time_label_->setFont(LumoraFont(QStringLiteral("Verdana"), 14, 14));
  time_label_->setAlignment(Qt::AlignCenter);
  time_label_->setStyleSheet(QStringLiteral("color: white; background: transparent"));
  time_label_->setAccessibleName(QStringLiteral("TimeLabel"));
  place(time_label_, QRectF(46, 12, 75, 20));
  casting_label_ = new DKWHoverLabel(this);
  casting_label_->setFont(LumoraFont(kRegularFace, 14, 14));
  casting_label_->setAlignment(Qt::AlignCenter);
  casting_label_->setStyleSheet(QStringLiteral("color: white; background: transparent"));
  casting_label_->setAccessibleName(QStringLiteral("CastingLabel"));
  place(casting_label_, QRectF(46 + 75 + 17, face ? 10 : 12, 105, 20));
  auto* area = new ClickArea(this);
  area->onClick = [this] { listBtnDidClick(); };
  area->onEnter = [this] { casting_label_->mouseEntered(); };
  area->onLeave = [this] { casting_label_->mouseExited(); };
  click_area_ = area;
  place(click_area_, partFrame(casting_label_));
  list_button_ = new VKMulStatusHoverButton(this);
  list_button_->setAccessibleName(QStringLiteral("ListButton"));
  place(list_button_, QRectF());
  list_button_->setNormalImage(BundleImage(QStringLiteral("箭头_normal@2x.png"), {8, 6}));
  connect(list_button_, &QPushButton::clicked, this, [this] { listBtnDidClick(); });

  struct Spec {
    DKWToolBarViewCloud** slot;
    const char* title;
    const char* image;
    QRectF frame;
    const char* accessible;
  };
  const Spec specs[] = {
      {&add_, "添加投屏", "添加投屏", {260, 0, 109, 40}, "AddButton"},
      {&extend_, "启用扩展屏", "启用扩展屏", {369, 0, 119, 40}, "ExtendButton"},
      {&pause_, "暂停投屏", "暂停投屏", {488, 0, 109, 40}, "PauseButton"},
      {&exit_, "结束投屏", "结束投屏", {597, 0, 109, 40}, "ExitButton"},
  };
  for (const Spec& s : specs) {
    auto* b = new DKWToolBarViewCloud(this);
    b->titleTextField()->setText(QString::fromUtf8(s.title));
    b->setNormalButtonImage(
        BundleImage(QString::fromUtf8(s.image) + QStringLiteral("_normal@2x.png"), {16, 14}));
    b->setAlternateButtonImage(
        BundleImage(QString::fromUtf8(s.image) + QStringLiteral("_pressed@2x.png"), {16, 14}));
    b->setAccessibleName(QString::fromUtf8(s.accessible));
    place(b, s.frame);
    *s.slot = b;
  }
  // The add and extended-screen buttons size their text to fit.
  add_->titleTextField()->adjustSize();
  extend_->titleTextField()->adjustSize();
  // The faces that stand in for the product's differ in height: the time and the name are
  // moved to stand on the buttons' baseline, their frames kept otherwise.
  const QLabel* title = add_->titleTextField();
  const double baseline = title->mapTo(this, QPoint(0, 0)).y() + CentredBaseline(*title);
  for (QLabel* label : {time_label_, static_cast<QLabel*>(casting_label_)}) {
    QRectF f = partFrame(label);
    f.moveTop(40 - std::round(baseline - CentredBaseline(*label)) - f.height());
    place(label, f);
  }
  place(click_area_, partFrame(casting_label_));

  time_timer_ = ViewTimer(this, [this] { refreshUI(); });
  tip_fade_ = ViewTimer(this, [this] {
    if (!tip_)
      return;
    tip_->hide();
    // The user's close lifted the forced show at the click already.
    if (!tip_->property("closing").toBool())
      showToolbarNotification(false, 1);
  });
  reconnect_wait_ = ViewTimer(this, [this] { reconnect_fade_->Start(kTipFadeMs, false); });
  reconnect_fade_ = ViewTimer(this, [this] {
    if (reconnect_)
      reconnect_->hide();
    showToolbarNotification(false, 2);
  });
  badge_wait_ = ViewTimer(this, [this] { badge_fade_->Start(kBadgeFadeMs, false); });
  badge_fade_ = ViewTimer(this, [this] {
    if (badge_)
      badge_->hide();
  });
  start_ms_ = platform::NowMs();
  last_in_interval_ = 0;
  refreshUI();
  time_timer_->Start(kTimeRefreshMs, true);
}

CastingToolbarViewCloud::~CastingToolbarViewCloud() {
  for (auto* t :
       {&time_timer_, &tip_fade_, &reconnect_wait_, &reconnect_fade_, &badge_wait_, &badge_fade_})
    (*t)->Stop();
  delete tip_.data();
  delete reconnect_.data();
  delete list_.data();
  delete badge_.data();
  delete recover_window_.data();
}

std::shared_ptr<controller::sender::CastingUIDelegate> CastingToolbarViewCloud::uiSide() {
  return side_;
}

void CastingToolbarViewCloud::place(QWidget* child, const QRectF& frame) {
  PlaceByFrame(child, frame, 40);
}

QRectF CastingToolbarViewCloud::partFrame(QWidget* child) const {
  return PlacedFrame(child);
}

void CastingToolbarViewCloud::setNetworkImage(const QString& name) {
  network_image_ = name;
  network_bar_->setPixmap(BundleImage(name, {13, 13}));
}

void CastingToolbarViewCloud::refreshUI() {
  const double running = start_ms_ ? static_cast<double>(platform::NowMs() - *start_ms_) / 1000 : 0;
  const double t = running + last_in_interval_;
  if (t < 0)
    return;
  const int h = static_cast<int>(t / 3600);
  const int m = static_cast<int>((t - 3600.0 * h) / 60);
  const int s = static_cast<int>(t - 3600.0 * h - 60.0 * m);
  time_label_->setText(QStringLiteral("%1:%2:%3").arg(TwoDigits(h), TwoDigits(m), TwoDigits(s)));
}

void CastingToolbarViewCloud::onPauseButtonClicked(bool pausing) {
  if (pausing) {
    if (!start_ms_)
      return;
    const double d = static_cast<double>(platform::NowMs() - *start_ms_) / 1000;
    if (d < 0)
      return;
    last_in_interval_ += d;
    start_ms_.reset();
  } else {
    start_ms_ = platform::NowMs();
  }
}

void CastingToolbarViewCloud::setPauseButtonState(bool running) {
  const QString base = running ? QStringLiteral("暂停投屏") : QStringLiteral("继续投屏");
  pause_->titleTextField()->setText(base);
  pause_->setNormalButtonImage(BundleImage(base + QStringLiteral("_normal@2x.png"), {16, 14}));
  pause_->setAlternateButtonImage(BundleImage(base + QStringLiteral("_pressed@2x.png"), {16, 14}));
}

void CastingToolbarViewCloud::setExtendButtonState(bool off) {
  const QString base = off ? QStringLiteral("启用扩展屏") : QStringLiteral("关闭扩展屏");
  extend_->titleTextField()->setText(base);
  extend_->setNormalButtonImage(BundleImage(base + QStringLiteral("_normal@2x.png"), {16, 14}));
  extend_->setAlternateButtonImage(BundleImage(base + QStringLiteral("_pressed@2x.png"), {16, 14}));
}

void CastingToolbarViewCloud::onNetworkStateGridChange(int g) {
  last_network_grid_ = g;
  APP_LOG(5, kToolbarViewSource) << "onNetworkStateGridChange" << g;
  if (g >= 1 && g <= 3 && network_unstable_) {
    APP_LOG(5, kToolbarViewSource)
        << "Do not change network signal while showing network unstable tips" << g;
    return;
  }
  switch (g) {
    case 1:
      setNetworkImage(QStringLiteral("信号3@2x.png"));
      break;
    case 2:
      setNetworkImage(QStringLiteral("信号2@2x.png"));
      break;
    case 3:
      setNetworkImage(QStringLiteral("信号1@2x.png"));
      break;
    case 4:
      setNetworkImage(QStringLiteral("信号0.png"));
      break;
    default:
      break;
  }
}

QRectF CastingToolbarViewCloud::tipFrame() const {
  const QRect screen = MainScreenRect();
  const QRectF icon = partFrame(network_bar_);
  const double c = icon.x() + icon.width() / 2;  // 21.5 as built
  return QRectF(screen.width() / 2.0 - 353 + c - 100, screen.height() - 96, 200, 51);
}

QRectF CastingToolbarViewCloud::reconnectFrame() const {
  const QRect screen = MainScreenRect();
  const QRectF name = partFrame(casting_label_);
  const double r = name.x() + name.width() / 2;
  // Wider than its 153 points only for a text that needs it, centred the same way.
  const int w = reconnect_ ? reconnect_->width() : kNoticeWidth;
  return QRectF(screen.width() / 2.0 - 353 + r - w / 2, screen.height() - 96, w, 51);
}

QRectF CastingToolbarViewCloud::listFrame() const {
  const QRect screen = MainScreenRect();
  return QRectF((screen.width() - 718) / 2.0 + 130, screen.height() - 80, 130, 40);
}

ScreenPanel* CastingToolbarViewCloud::ensureTip() {
  if (!tip_) {
    auto* tip = new NoticePanel("network_tips@2x.png", {200, 51});
    const bool face = HasFontFamily(kRegularFace);
    QLabel* text = NoticeText(tip, QStringLiteral("网络异常，正在重新连接"),
                              QRectF(10, face ? 9 : 6, 160, 26), 51);
    text->setAccessibleName(QStringLiteral("AlertText"));
    auto* close = new QLabel(tip);
    close->setPixmap(BundleImage(QStringLiteral("network_tips_close@2x.png"), {12, 12}));
    close->setGeometry(FlipRect(QRectF(178, 15, 12, 12), 51));
    tip->onClick = [this] { closeAlertView(); };
    tip_ = tip;
  }
  return tip_;
}

ScreenPanel* CastingToolbarViewCloud::ensureReconnect() {
  if (!reconnect_) {
    auto* notice = new NoticePanel("reconnect_tips@2x.png", {kNoticeWidth, 51});
    QLabel* text = NoticeText(notice, QStringLiteral("无线投屏已重新连接"),
                              QRectF(0, 10, kNoticeWidth, 26), 51);
    text->setAlignment(Qt::AlignCenter);
    text->setAccessibleName(QStringLiteral("ReconnectAlertText"));
    text->setObjectName(QStringLiteral("ReconnectAlertText"));
    reconnect_ = notice;
  }
  return reconnect_;
}

void CastingToolbarViewCloud::onNetWorkStateTips(bool unstable) {
  APP_LOG(5, kToolbarViewSource) << "On network state tips:" << (unstable ? 1 : 0);
  network_unstable_ = unstable;
  if (unstable) {
    tip_fade_->Stop();
    ScreenPanel* tip = ensureTip();
    tip->setProperty("closing", false);
    tip->setScreenFrame(tipFrame());
    tip->show();
    showToolbarNotification(true, 1);
    setNetworkImage(QStringLiteral("信号0.png"));
    return;
  }
  fadeOutTip();
  APP_LOG(5, kToolbarViewSource) << "Unstable tips closed, use last network grid"
                                 << last_network_grid_;
  onNetworkStateGridChange(last_network_grid_);
}

void CastingToolbarViewCloud::fadeOutTip() {
  // The fade's end removes the tip and lifts the forced show.
  if (tip_) {
    tip_->setProperty("closing", false);
    tip_fade_->Start(kTipFadeMs, false);
  } else {
    showToolbarNotification(false, 1);
  }
}

void CastingToolbarViewCloud::closeAlertView() {
  showToolbarNotification(false, 1);
  if (tip_) {
    tip_->setProperty("closing", true);
    tip_fade_->Start(kTipFadeMs, false);
  }
}

void CastingToolbarViewCloud::onStreamReconnect() {
  if (recover_window_)
    recover_window_->hide();
  showNotice(QStringLiteral("无线投屏已重新连接"));
}

void CastingToolbarViewCloud::onReceiverLeft() {
  APP_LOG(5, kToolbarViewSource) << "a receiver left the cast";
  showNotice(QStringLiteral("一个接收端已断开"));
}

void CastingToolbarViewCloud::showNotice(const QString& text, NoticeLook look) {
  ScreenPanel* notice = ensureReconnect();
  static_cast<NoticePanel*>(notice)->setImage(
      look == NoticeLook::warning ? "network_tips@2x.png" : "reconnect_tips@2x.png");
  if (auto* label = notice->findChild<QLabel*>(QStringLiteral("ReconnectAlertText"))) {
    label->setText(text);
    // A longer text than the reconnect's widens the notice to hold it whole.
    const int advance = label->fontMetrics().horizontalAdvance(text);
    const int w = advance <= kNoticeWidth ? kNoticeWidth : advance + 2 * kNoticePadding;
    notice->resize(w, notice->height());
    label->setGeometry(FlipRect(QRectF(0, 10, w, 26), 51));
  }
  notice->setScreenFrame(reconnectFrame());
  notice->show();
  showToolbarNotification(true, 2);
  reconnect_fade_->Stop();
  reconnect_wait_->Stop();
  reconnect_wait_->Start(kReconnectShowMs, false);
}

void CastingToolbarViewCloud::onDisconnectPopup() {
  if (!recover_window_) {
    recover_view_ = new DKWCommonAlertView();
    recover_view_->resize(460, 264);
    recover_window_ = new DKWWindow(QRect(100, 100, 460, 264));
    // Window level 1001: above ordinary windows.
    recover_window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    recover_view_->setParent(recover_window_);
    recover_view_->setGeometry(0, 0, 460, 264);
    QPointer<DKWWindow> w(recover_window_);
    recover_view_->setTitleString(QStringLiteral("当前网络不可用"),
                                  QStringLiteral("无线投屏已断开，请检查您的网络连接或者重启网络"),
                                  QStringLiteral("确定"), [w] {
                                    if (w)
                                      w->hide();
                                  });
  }
  const QRect screen = MainScreenRect();
  recover_window_->move(screen.center() - QPoint(230, 132));
  recover_window_->show();
  recover_window_->raise();
  onNetWorkStateTips(false);
  network_unstable_ = true;
}

void CastingToolbarViewCloud::showToolbarNotification(bool show, int type) {
  APP_LOG(5, kToolbarViewSource) << "showToolbarNotification:" << (show ? 1 : 0) << type;
  if (type == 1)
    network_alert_show_ = show;
  else if (type == 2)
    recover_alert_show_ = show;
  if (!show && (network_alert_show_ || recover_alert_show_))
    return;
  ::platform::notifycenter::NotificationCenter::Default().Post("DKWToolBarForceShow", show ? 1 : 0);
}

void CastingToolbarViewCloud::updateReceiverMember(
    const std::vector<controller::sender::DKWUser>& receivers) {
  APP_LOG(5, kToolbarViewSource) << "updateReceiverMember receiverArray count ="
                                 << receivers.size();
  receivers_ = receivers;
  if (receivers_.empty())
    return;
  const QString name = QString::fromStdString(receivers_.front().nickName);
  casting_label_->setHoverTips(name);
  QRectF f = partFrame(casting_label_);
  if (receivers_.size() >= 2) {
    casting_label_->setText(QFontMetrics(casting_label_->font())
                                .elidedText(name, Qt::ElideRight, static_cast<int>(f.width())));
    place(list_button_, QRectF(f.x() + f.width() + 5, 17, 8, 6));
    return;
  }
  // One receiver: the name sized to fit, at most 105 points (cut; the hover shows it whole).
  const int fit = QFontMetrics(casting_label_->font()).horizontalAdvance(name) + 4;
  f.setWidth(std::min(fit, 105));
  casting_label_->setText(QFontMetrics(casting_label_->font())
                              .elidedText(name, Qt::ElideRight, static_cast<int>(f.width())));
  place(casting_label_, f);
  place(list_button_, QRectF());
  if (list_)
    list_->hide();
  list_button_->setNormalImage(BundleImage(QStringLiteral("箭头_normal@2x.png"), {8, 6}));
  place(click_area_, f);
}

void CastingToolbarViewCloud::updateShowingCastingMemberName(
    const controller::sender::DKWUser& member) {
  APP_LOG(5, kToolbarViewSource) << "updateShowingCastingMemberName"
                                 << (member.nickName.empty() ? std::string("nullptr")
                                                             : member.nickName);
}

void CastingToolbarViewCloud::onPauseButtonEnable(bool enabled) {
  pause_->setClickDisabled(!enabled);
}

void CastingToolbarViewCloud::listBtnDidClick() {
  if (receivers_.size() == 1)
    return;
  if (list_) {
    list_->setReceiverArray(receivers_);
    list_->reloadData();
    list_->setVisible(!list_->isVisible());
  } else {
    list_ = new AddCloudToolBarView(listFrame());
    list_->setReceiverArray(receivers_);
    list_->reloadData();
    list_->show();
  }
  list_button_->setNormalImage(BundleImage(list_->isVisible()
                                               ? QStringLiteral("箭头_pressed@2x.png")
                                               : QStringLiteral("箭头_normal@2x.png"),
                                           {8, 6}));
}

void CastingToolbarViewCloud::onAddCastSuccess() {
  if (!badge_) {
    badge_ = new AddSuccessView();
    const QRect screen = MainScreenRect();
    badge_->setScreenFrame(QRectF(screen.width() / 2.0 - 100, screen.height() - 117, 225, 46));
  }
  badge_->show();
  badge_fade_->Stop();
  badge_wait_->Stop();
  badge_wait_->Start(kBadgeShowMs, false);
}

void CastingToolbarViewCloud::resetAddToolbar() {
  if (list_) {
    const bool shown = list_->isVisible();
    const QRectF f = listFrame();
    // The list's top edge meets the strip's bottom again, with the rows it has.
    const auto rows = static_cast<double>(list_->currentViewArray().size());
    list_->setScreenFrame(QRectF(f.x(), f.y() + 40 - rows * 40, f.width(), rows * 40));
    list_->reloadData();
    list_->setVisible(shown);
  }
  if (tip_)
    tip_->setScreenFrame(tipFrame());
  if (reconnect_)
    reconnect_->setScreenFrame(reconnectFrame());
  if (recover_window_)
    recover_window_->move(MainScreenRect().center() - QPoint(230, 132));
}

void CastingToolbarViewCloud::setFiveClickHandler(std::function<void()> handler) {
  static_cast<ClickArea*>(click_area_)->onFiveClicks = std::move(handler);
}

void CastingToolbarViewCloud::clickReceiverArea() {
  static_cast<ClickArea*>(click_area_)->click();
}

void CastingToolbarViewCloud::closeAllWindow() {
  APP_LOG(5, kToolbarViewSource) << "closeAllWindow";
  if (recover_window_)
    recover_window_->hide();
}

}  // namespace lumora::app
