#include "page_pc/pc_login_page/pc_login_view.h"

#include "generated/l10n.h"
#include "main/my_app.h"
#include "page/account_common/account_page_support.h"
#include "page_pc/pc_login_page/pc_login_page.h"
#include "res/theme_manager.h"
#include "widgets/painted_icons.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using platform::pages::makeAction;

namespace {

constexpr int lvColumnWidth = 320;
constexpr int lvPictureWidth = 480;
constexpr int lvHeight = 600;

// The default avatar ("head_portrait"): a round grey figure.
QPixmap lvHeadPortrait(int size, const QString& account) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QColor base = account.isEmpty() ? QColor(0xC8, 0xCF, 0xD8)
                                  : QColor::fromHsv(int(qHash(account) % 360), 90, 210);
  p.setBrush(base);
  p.setPen(Qt::NoPen);
  p.drawEllipse(0, 0, size, size);
  p.setBrush(QColor(255, 255, 255, 220));
  p.drawEllipse(QRectF(size * 0.34, size * 0.2, size * 0.32, size * 0.32));
  QPainterPath body;
  body.addEllipse(QRectF(size * 0.2, size * 0.56, size * 0.6, size * 0.5));
  QPainterPath clip;
  clip.addEllipse(0, 0, size, size);
  p.drawPath(body.intersected(clip));
  if (!account.isEmpty()) {
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(size / 3);
    f.setBold(true);
    p.setFont(f);
  }
  return pm;
}

// The picture beside the controls ("login_bg_<n>"): soft overlapping circles
// whose colours follow the picture's number.
QPixmap lvBackground(const QString& name, QSize size) {
  QPixmap pm(size);
  const int n = name.section(QLatin1Char('_'), -1).toInt();
  const int hue = (n * 37) % 360;
  QLinearGradient g(0, 0, size.width(), size.height());
  g.setColorAt(0, QColor::fromHsv(hue, 120, 240));
  g.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 160, 200));
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(pm.rect(), g);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 7; ++i) {
    const int r = 60 + (n * 13 + i * 41) % 140;
    const int x = (n * 53 + i * 97) % std::max(1, size.width());
    const int y = (n * 29 + i * 131) % std::max(1, size.height());
    p.setBrush(QColor::fromHsv((hue + i * 25) % 360, 90, 255, 90));
    p.drawEllipse(QPoint(x, y), r, r);
  }
  return pm;
}

QIcon lvEye(bool open) {
  QPixmap pm(20, 20);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1.6));
  p.drawArc(QRectF(2, 5, 16, 12), 20 * 16, 140 * 16);
  p.drawArc(QRectF(2, 3, 16, 12), 200 * 16, 140 * 16);
  if (open) {
    p.setBrush(QColor(0x80, 0x80, 0x80));
    p.drawEllipse(QPointF(10, 10), 2.6, 2.6);
  } else {
    p.drawLine(QPointF(4, 16), QPointF(16, 4));
  }
  return QIcon(pm);
}

}  // namespace

void PcLoginView::build() {
  setObjectName(QStringLiteral("pcLoginPage"));
  // The page fills whatever window it is in (800 x 560 at the start, 1050 x
  // 600 after signing out): the picture takes the width beside the column.
  setMinimumSize(lvColumnWidth + lvPictureWidth, 0);
  resize(lvColumnWidth + lvPictureWidth, lvHeight);
  setAutoFillBackground(true);
  const AppTheme theme = ThemeManager::getTheme(ZVColors::isDark(this));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, theme.scaffoldBackground);
  setPalette(pal);
  const S s = S::current();

  auto* column = new QWidget(this);
  column->setGeometry(0, 0, lvColumnWidth, lvHeight);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(40, 110, 40, 30);
  v->setSpacing(14);

  avatar_ = new QLabel(column);
  avatar_->setObjectName(QStringLiteral("loginAvatar"));
  avatar_->setFixedSize(100, 100);
  avatar_->setCursor(Qt::PointingHandCursor);
  avatar_->installEventFilter(this);
  v->addWidget(avatar_, 0, Qt::AlignHCenter);
  v->addSpacing(10);

  const auto labelled = [&](const QString& label, QLineEdit* edit) {
    auto* l = new QLabel(label, column);
    v->addWidget(l);
    edit->setMinimumHeight(34);
    v->addWidget(edit);
  };
  user_ = new QLineEdit(column);
  user_->setObjectName(QStringLiteral("userNameTextField"));
  user_->setPlaceholderText(s.login_name_tip());
  user_->addAction(QIcon(lvHeadPortrait(16, QString())), QLineEdit::LeadingPosition);
  labelled(s.login_name(), user_);
  connect(user_, &QLineEdit::textEdited, this, [this](const QString& text) {
    dispatch(makeAction(PcLoginAction::userNameEdited, text));
    refreshDropDown();
  });
  user_->installEventFilter(this);
  account_ui::bindFocus(user_, context().state().focusNodeUserName);

  password_ = new QLineEdit(column);
  password_->setObjectName(QStringLiteral("passwordTextField"));
  password_->setPlaceholderText(s.input_password());
  password_->setEchoMode(QLineEdit::Password);
  eye_ = password_->addAction(lvEye(false), QLineEdit::TrailingPosition);
  eye_->setObjectName(QStringLiteral("passwordEye"));
  labelled(s.password(), password_);
  account_ui::bindFocus(password_, context().state().focusNodePassWord);
  connect(password_, &QLineEdit::textEdited, this,
          [this](const QString& t) { dispatch(makeAction(PcLoginAction::setVerifyCode, t)); });
  connect(password_, &QLineEdit::returnPressed, this,
          [this] { dispatch(makeAction(PcLoginAction::loginRequest)); });
  connect(eye_, &QAction::triggered, this, [this] {
    dispatch(makeAction(PcLoginAction::setTextFieldIsObscure,
                        password_->echoMode() != QLineEdit::Password));
  });

  v->addSpacing(10);
  login_ = new QPushButton(s.login_btn(), column);
  login_->setObjectName(QStringLiteral("loginBtn"));
  login_->setMinimumHeight(38);
  login_->setCursor(Qt::PointingHandCursor);
  login_->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;"
                                       "border-radius:4px;font-size:15px}")
                            .arg(theme.primary.name()));
  v->addWidget(login_);
  connect(login_, &QPushButton::clicked, this,
          [this] { dispatch(makeAction(PcLoginAction::loginButton)); });
  waiting_ = new QLabel(s.login_waiting(), column);
  waiting_->setObjectName(QStringLiteral("loginWaiting"));
  waiting_->setAlignment(Qt::AlignCenter);
  waiting_->setMinimumHeight(38);
  v->addWidget(waiting_);

  checks_ = new QWidget(column);
  auto* h = new QHBoxLayout(checks_);
  h->setContentsMargins(0, 0, 0, 0);
  remember_ = new QCheckBox(QStringLiteral("记住密码"), checks_);
  remember_->setObjectName(QStringLiteral("rememberPassword"));
  auto_ = new QCheckBox(QStringLiteral("自动登录"), checks_);
  auto_->setObjectName(QStringLiteral("autoLogin"));
  for (QCheckBox* b : {remember_, auto_}) {
    b->setFixedWidth(140);
    h->addWidget(b);
  }
  v->addWidget(checks_);
  // The boxes show the state; a click asks for the change.
  connect(remember_, &QCheckBox::clicked, this, [this] {
    remember_->setChecked(!remember_->isChecked());
    dispatch(makeAction(PcLoginAction::toggleRemember));
  });
  connect(auto_, &QCheckBox::clicked, this, [this] {
    auto_->setChecked(!auto_->isChecked());
    dispatch(makeAction(PcLoginAction::toggleAutoLogin));
  });

  beta_ = new QWidget(column);
  beta_->setObjectName(QStringLiteral("betaPanel"));
  auto* b = new QHBoxLayout(beta_);
  b->setContentsMargins(0, 0, 0, 0);
  b->addWidget(new QLabel(QStringLiteral("是否登录beta环境"), beta_));
  betaSwitch_ = new QCheckBox(beta_);
  betaSwitch_->setObjectName(QStringLiteral("switchNav"));
  b->addWidget(betaSwitch_);
  auto* clear = new QPushButton(s.pc_clear_cache(), beta_);
  clear->setObjectName(QStringLiteral("clearCache"));
  b->addWidget(clear);
  v->addWidget(beta_);
  connect(betaSwitch_, &QCheckBox::toggled, this,
          [this](bool on) { dispatch(makeAction(PcLoginAction::switchBeta, on)); });
  connect(clear, &QPushButton::clicked, this,
          [this] { dispatch(makeAction(PcLoginAction::clearCache)); });
  v->addStretch();

  picture_ = new QLabel(this);
  picture_->setObjectName(QStringLiteral("loginPicture"));
  picture_->setGeometry(lvColumnWidth, 0, lvPictureWidth, lvHeight);

  dropDown_ = new QListWidget(this);
  dropDown_->setObjectName(QStringLiteral("loginDropDown"));
  dropDown_->setFixedSize(220, 150);
  dropDown_->hide();
  context().state().focusNodeUserName->requestFocus();
}

void PcLoginView::refreshDropDown() {
  const PcLoginState s = context().state();
  const auto opts = PcLoginPage::options(s.loginList, user_->text());
  dropDown_->clear();
  if (!s.focusNodeUserName->hasFocus() || !PcLoginPage::showsList(opts, user_->text())) {
    dropDown_->hide();
    return;
  }
  for (const LoginRecord& r : opts) {
    const QString account = QString::fromStdString(r.account.value_or(std::string()));
    auto* item = new QListWidgetItem(dropDown_);
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 0, 4, 0);
    auto* pick = new QPushButton(account, row);
    pick->setObjectName(QStringLiteral("pick:") + account);
    pick->setFlat(true);
    pick->setStyleSheet(QStringLiteral("text-align:left"));
    auto* close = new QToolButton(row);
    close->setObjectName(QStringLiteral("delete:") + account);
    close->setIcon(painted_icons::cancel(QColor(0x9E, 0x9E, 0x9E), 14));
    close->setAutoRaise(true);
    h->addWidget(pick, 1);
    h->addWidget(close);
    item->setSizeHint(QSize(200, 32));
    dropDown_->setItemWidget(item, row);
    connect(pick, &QPushButton::clicked, this, [this, r, account] {
      dispatch(makeAction(PcLoginAction::chooseRecord, r));
      user_->setText(account);
      dropDown_->hide();
    });
    connect(close, &QToolButton::clicked, this, [this, r] {
      dispatch(makeAction(PcLoginAction::deleteRecord, r));
      refreshDropDown();
    });
  }
  const QPoint at = user_->mapTo(this, QPoint(0, user_->height()));
  dropDown_->move(at);
  dropDown_->show();
  dropDown_->raise();
}

void PcLoginView::showEvent(QShowEvent* event) {
  platform::pages::View<PcLoginState>::showEvent(event);
  if (!isWindow())
    window()->setWindowTitle(MyApp::mainWindowTitle(S::current().login_btn()));
}

void PcLoginView::render(const PcLoginState& s) {
  const QString header = s.selectItem
                             ? QString::fromStdString(s.selectItem->header.value_or(std::string()))
                             : QString();
  const QString account =
      s.selectItem ? QString::fromStdString(s.selectItem->account.value_or(std::string()))
                   : QString();
  // Remote avatars come through the image loader once the home is up; the
  // login page draws the account's own default.
  avatar_->setPixmap(lvHeadPortrait(100, header.isEmpty() ? QString() : account));
  avatar_->setProperty("account", account);
  if (s.userNameFieldVersion != userVersion_) {
    userVersion_ = s.userNameFieldVersion;
    if (user_->text() != s.userNameFieldText && s.userNameFieldVersion > 0)
      user_->setText(s.userNameFieldText);
    user_->setCursorPosition(int(user_->text().size()));
  }
  if (s.passwordFieldVersion != passwordVersion_) {
    passwordVersion_ = s.passwordFieldVersion;
    if (s.passwordFieldVersion > 0)
      password_->setText(s.passwordFieldText);
  }
  password_->setEchoMode(s.textFieldIsObscure ? QLineEdit::Password : QLineEdit::Normal);
  eye_->setIcon(lvEye(!s.textFieldIsObscure));
  eye_->setProperty("picture", s.textFieldIsObscure ? "eye_closed" : "eye_open");
  login_->setVisible(!s.isLogging);
  waiting_->setVisible(s.isLogging);
  checks_->setVisible(!s.isLogging);
  remember_->setChecked(s.rememberPassword);
  auto_->setChecked(s.autoLogin);
  beta_->setVisible(s.showBeta);
  {
    const QSignalBlocker block(betaSwitch_);
    betaSwitch_->setChecked(s.isBeta);
  }
  if (shownBg_ != s.loginBgImage) {
    shownBg_ = s.loginBgImage;
    paintPicture();
  }
  if (dropDown_->isVisible())
    refreshDropDown();
}

void PcLoginView::paintPicture() {
  const QSize size(std::max(lvPictureWidth, width() - lvColumnWidth), std::max(lvHeight, height()));
  picture_->setGeometry(lvColumnWidth, 0, size.width(), size.height());
  if (shownBg_.isEmpty())
    return;
  QPixmap faded(size);
  faded.fill(palette().color(QPalette::Window));
  QPainter p(&faded);
  p.setOpacity(0.2);
  p.drawPixmap(0, 0, lvBackground(shownBg_, size));
  picture_->setPixmap(faded);
  picture_->setProperty("picture", shownBg_);
}

void PcLoginView::resizeEvent(QResizeEvent* event) {
  platform::pages::View<PcLoginState>::resizeEvent(event);
  if (picture_)
    paintPicture();
}

bool PcLoginView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == avatar_ && event->type() == QEvent::MouseButtonPress) {
    dispatch(makeAction(PcLoginAction::logoClick));
    return true;
  }
  if (watched == user_ && event->type() == QEvent::FocusIn)
    refreshDropDown();
  if (watched == user_ && event->type() == QEvent::FocusOut && !dropDown_->underMouse())
    dropDown_->hide();
  return QWidget::eventFilter(watched, event);
}

void PcLoginView::mousePressEvent(QMouseEvent* event) {
  // A click outside the fields takes the focus away; a drag moves the window.
  const PcLoginState s = context().state();
  s.focusNodeUserName->unfocus();
  s.focusNodePassWord->unfocus();
  dropDown_->hide();
  dragStart_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void PcLoginView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton)
    window()->move(event->globalPosition().toPoint() - dragStart_);
}
