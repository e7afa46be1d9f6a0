#include "app/extend_screen_guide.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include "app/app_log.h"
#include "app/dkw_sdk_util.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/lumora_style.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"
#include "platform/notifycenter/notification_center.h"

namespace lumora::app {

namespace {

const char kGuideSource[] = "src/app/mac/Lumora/Lumora/View/ExtendScreen/DKWExtendScreenView";
const QString kRegular = QStringLiteral("PingFangSC-Regular");
const QString kThin = QStringLiteral("PingFangSC-Thin");

QLabel* GuideLabel(QWidget* parent, const QString& text, const QString& face, int size) {
  auto* l = new QLabel(text, parent);
  l->setFont(LumoraFont(face, size, size));
  l->setStyleSheet(QStringLiteral("color: white; background: transparent"));
  return l;
}

VKMulStatusHoverButton* LinkButton(QWidget* parent, const QString& title, int size) {
  auto* b = new VKMulStatusHoverButton(parent);
  QFont f = LumoraFont(kRegular, size, size);
  f.setUnderline(true);
  b->setFont(f);
  b->setText(title);
  b->setStyleSheet(
      QStringLiteral("color: rgb(65, 132, 255); background: transparent; border: none"));
  return b;
}

}  // namespace

QRectF DKWExtendScreenUtil::MenuBarAirplayFrame(const std::vector<WindowInfo>& windows,
                                                double first_screen_width) {
  QRectF result;
  for (const WindowInfo& w : windows) {
    if (w.name != QStringLiteral("DisplaysExtra") || w.owner != QStringLiteral("SystemUIServer"))
      continue;
    result = w.bounds;
    const double x = static_cast<float>(w.bounds.x());
    if (x > 0 && x <= first_screen_width && static_cast<float>(w.bounds.y()) == 0)
      break;
  }
  return result;
}

QRectF DKWExtendScreenUtil::getMenuBarAirplayFrame() {
  // No window of this system's desktop carries the mirroring item.
  const QScreen* screen = QGuiApplication::primaryScreen();
  return MenuBarAirplayFrame({}, screen ? screen->geometry().width() : 0);
}

DKWExtendScreenView::DKWExtendScreenView(const QRectF& frame, int mode, QWidget* parent)
    : QWidget(parent) {
  resize(static_cast<int>(frame.width()), static_cast<int>(frame.height()));
  const bool zh = DKWSDKUtil::isChineseLanguage();
  title_ = GuideLabel(this, QStringLiteral("启用扩展屏"), QStringLiteral("PingFangSC-Medium"), 36);
  title_->setAlignment(Qt::AlignCenter);
  title_->setAccessibleName(QStringLiteral("BigTitleLabel"));
  place(title_, QRectF(87, 435, 300, 66));
  tips_ = GuideLabel(this,
                     zh ? QStringLiteral("点击       选择隔空播放至「启用扩展屏」")
                        : QStringLiteral("点击       选择AirPlay to「启用扩展屏」"),
                     kRegular, 20);
  tips_->setAccessibleName(QStringLiteral("tipsTextLabel"));
  place(tips_, QRectF(55, 371, 396, 40));
  tips_icon_ = new QLabel(this);
  tips_icon_->setPixmap(BundleImage(QStringLiteral("扩展屏_airplay@2x.png"), {24, 19}));
  tips_icon_->setAccessibleName(QStringLiteral("TipsAirplayImage"));
  place(tips_icon_, QRectF(110, HasFontFamily(kThin) ? 380 : 386, 24, 19));
  guide_ = new QLabel(this);
  guide_->setAccessibleName(QStringLiteral("TipsBigImage"));
  place(guide_, QRectF(46, 155, 382, 195));
  confirm_ = new VKMulStatusHoverButton(this);
  confirm_->resize(300, 49);
  confirm_->setNormalImage(BundleImage(QStringLiteral("extend_button_normal@2x.png"), {300, 49}));
  confirm_->setHoverImage(BundleImage(QStringLiteral("extend_button_hover@2x.png"), {300, 49}));
  confirm_->setAlternateImage(BundleImage(QStringLiteral("extend_button_down@2x.png"), {300, 49}));
  confirm_->setAccessibleName(QStringLiteral("ConfirmButton"));
  place(confirm_, QRectF(88, 57, 300, 49));
  connect(confirm_, &QPushButton::clicked, this, [this] {
    if (confirm_goes_back_)
      backToNormalMode();
    else
      closeExtendScreenWindow();
  });
  help_ = GuideLabel(this, QStringLiteral("看不到      ，请查看"), kRegular, 16);
  help_->setAccessibleName(QStringLiteral("tipsTextLabel"));
  help_->hide();
  help_icon_ = new QLabel(this);
  help_icon_->setPixmap(BundleImage(QStringLiteral("扩展屏_airplay@2x.png"), {22, 17}));
  help_icon_->hide();
  help_button_ = LinkButton(this, QStringLiteral("帮助"), 16);
  help_button_->setAccessibleName(QStringLiteral("helpButton"));
  help_button_->hide();
  connect(help_button_, &QPushButton::clicked, this, [this] { switchHelpGuideMode(); });
  please_ = GuideLabel(this, QStringLiteral("请在"), kThin, 20);
  please_->setAccessibleName(QStringLiteral("pleaseLabel"));
  please_->hide();
  menu_guide_ = GuideLabel(this, QString(), kRegular, 18);
  menu_guide_->setAccessibleName(QStringLiteral("tipsTextLabel"));
  menu_guide_->hide();
  // No display settings here hold a mirroring option; the help page leaves this hidden.
  preference_ = LinkButton(this, QString(), 20);
  preference_->setAccessibleName(QStringLiteral("systemPreferenceButton"));
  preference_->hide();
  connect(preference_, &QPushButton::clicked, this, [this] { openDisplaySystemPreference(); });
  normalLayout();
  if (mode == 1)
    modeOneLayout();
  else if (mode == kMadeByProgram)
    madeByProgramLayout();
  mode_ = mode;
}

void DKWExtendScreenView::place(QWidget* child, const QRectF& frame) {
  PlaceByFrame(child, frame, height());
}

QRectF DKWExtendScreenView::partFrame(QWidget* child) const {
  return PlacedFrame(child);
}

void DKWExtendScreenView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(rect(), BundleImage(QStringLiteral("扩展屏_弹框背景@2x.png"), size()));
}

void DKWExtendScreenView::setGuideImage(const QString& name) {
  guide_image_ = name;
  guide_->setPixmap(BundleImage(name, guide_->size()));
}

void DKWExtendScreenView::normalLayout() {
  const bool zh = DKWSDKUtil::isChineseLanguage();
  preference_->hide();
  menu_guide_->hide();
  please_->hide();
  tips_->show();
  tips_icon_->show();
  guide_->show();
  setGuideImage(zh ? QStringLiteral("扩展屏_中文指引@2x.png")
                   : QStringLiteral("扩展屏_英文指引@2x.png"));
  QFont f = LumoraFont(kRegular, 24, 24);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  confirm_->setDrawText(QStringLiteral("我知道了"), Qt::white, f,
                        QPointF(103, HasFontFamily(kRegular) ? 2 : 9));
  confirm_goes_back_ = false;
}

void DKWExtendScreenView::modeOneLayout() {
  place(help_, QRectF(155, HasFontFamily(kRegular) ? 334 : 330, 296, 40));
  place(help_icon_, QRectF(212, 350, 22, 17));
  place(help_button_, QRectF(300, 341, 50, 40));
  place(guide_, QRectF(46, 125, 382, 195));
  place(confirm_, QRectF(88, 37, 300, 49));
  help_icon_->show();
  help_->show();
  help_button_->show();
  help_icon_->raise();
}

void DKWExtendScreenView::modeTwoLayout() {
  // The help page. Here no system setting shows a mirroring item to switch on: the program
  // makes the extended display itself (through RandR), so the page says that and where the
  // display appears, with no settings step, no settings link and no picture of one.
  const bool zh = DKWSDKUtil::isChineseLanguage();
  tips_->hide();
  tips_icon_->hide();
  help_->hide();
  help_icon_->hide();
  help_button_->hide();
  preference_->hide();
  please_->hide();
  guide_->hide();
  guide_image_.clear();
  menu_guide_->setText(
      zh ? QStringLiteral("扩展屏由本程序通过 RandR 自行创建，无需在系统设置中开启任何选项。"
                          "投屏时点击工具栏的「启用扩展屏」，新的屏幕出现在主屏右侧。")
         : QStringLiteral("Lumora makes the extended display itself through RandR: nothing to "
                          "switch on in the system settings. While casting, click 「启用扩展屏」 "
                          "in the toolbar; the new display appears to the right of the main one."));
  menu_guide_->setFont(LumoraFont(kRegular, 18, 18));
  menu_guide_->setWordWrap(true);
  menu_guide_->setAlignment(Qt::AlignCenter);
  menu_guide_->show();
  place(menu_guide_, QRectF(47, 180, 380, 200));
  QFont f = LumoraFont(kRegular, 24, 24);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  confirm_->setDrawText(QStringLiteral("返 回"), Qt::white, f,
                        QPointF(118, HasFontFamily(kRegular) ? 2 : 9));
  confirm_goes_back_ = true;
}

void DKWExtendScreenView::madeByProgramLayout() {
  // Nothing to pick in a menu: the display is there already, to the right of the main one.
  tips_icon_->hide();
  help_->hide();
  help_icon_->hide();
  help_button_->hide();
  guide_->hide();
  title_->setText(QStringLiteral("扩展屏已启用"));
  tips_->setText(QStringLiteral("扩展屏在主屏的右侧，把窗口拖过屏幕右边即可"));
  tips_->setAlignment(Qt::AlignCenter);
  place(title_, QRectF(87, 335, 300, 66));
  place(tips_, QRectF(20, 251, 434, 40));
}

void DKWExtendScreenView::switchGuideMode(int mode) {
  mode_ = mode;
  if (mode == kMadeByProgram) {
    normalLayout();
    madeByProgramLayout();
  } else if (mode == 0) {
    normalLayout();
  } else if (mode == 1) {
    normalLayout();
    modeOneLayout();
  } else if (mode == 2) {
    modeTwoLayout();
  }
}

void DKWExtendScreenView::backToNormalMode() {
  switchGuideMode(1);
  ::platform::notifycenter::NotificationCenter::Default().Post("AirplayLogoExist", 0);
}

void DKWExtendScreenView::closeExtendScreenWindow() {
  if (window() && window() != this)
    window()->hide();
}

void DKWExtendScreenView::openDisplaySystemPreference() {
  // This desktop has no display preference pane that shows a mirroring item.
  APP_LOG(5, kGuideSource) << "openDisplaySystemPreference: no display preferences to open here";
}

DKWNewFeatureView::DKWNewFeatureView(QWidget* parent) : QWidget(parent) {
  resize(387, 94);
  title_ =
      GuideLabel(this, QStringLiteral("快来试试新功能"), QStringLiteral("PingFangSC-Semibold"), 18);
  title_->setGeometry(FlipRect(QRectF(35, 45, 200, 25), 94));
  tips_ = GuideLabel(this, QStringLiteral("播放PPT或者keynote时，启用扩展屏可以使用“演讲者模式”。"),
                     kRegular, 12);
  tips_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 179); background: transparent"));
  tips_->setGeometry(FlipRect(QRectF(35, 18, 340, 20), 94));
  close_ = new VKMulStatusHoverButton(this);
  close_->resize(6, 6);
  const QPixmap x = BundleImage(QStringLiteral("扩展屏新功能指引_关闭@2x.png"), {6, 6});
  close_->setNormalImage(x);
  close_->setHoverImage(x);
  close_->setAlternateImage(x);
  close_->setGeometry(FlipRect(QRectF(10, 69, 6, 6), 94));
  connect(close_, &QPushButton::clicked, this, [this] { closeNewFeatureWindow(); });
  QPointer<DKWNewFeatureView> self(this);
  fade_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (self && self->window())
      self->window()->hide();
  });
}

DKWNewFeatureView::~DKWNewFeatureView() {
  fade_->Stop();
}

void DKWNewFeatureView::startNewFeatureViewAnimation() {
  fade_->Start(kFadeMs, false);
}

void DKWNewFeatureView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(rect(), BundleImage(QStringLiteral("扩展屏新功能指引_Tipsbg@2x.png"), size()));
}

}  // namespace lumora::app
