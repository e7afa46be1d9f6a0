#include "page/login_page/login_page.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_login_http_manger.h"
#include "models/result/login_entity.h"
#include "models/zorvi_base_info.h"
#include "page/account_common/account_page_support.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/log.h"
#include "utils/toast_utils.h"

#include "generated/l10n.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using LgCtx = platform::pages::Context<LoginState>;

namespace {

LoginReviewSettings& lgReview() {
  static LoginReviewSettings settings;
  return settings;
}

// The one countdown of the process: at most one runs at a time.
std::unique_ptr<platform::async::Timer>& lgTimer() {
  static std::unique_ptr<platform::async::Timer> timer;
  return timer;
}

void lgForgetTimer() {
  if (auto& t = lgTimer()) {
    t->stop();
    t.reset();
  }
}

template <class T>
auto lgSet(T LoginState::*field) {
  return [field](const LoginState& s, const Action& a) {
    LoginState n = s.clone();
    n.*field = a.hasPayload() ? a.as<T>() : T{};
    return n;
  };
}

void lgStartCountDown(const Action&, const LgCtx& ctx) {
  const QString name = ctx.state().userNameController->text();
  if (name.contains(QRegularExpression(QStringLiteral("\\s")))) {
    ToastUtils::show(QStringLiteral("用户名不能有空格"));
    return;
  }
  if (name.contains(QRegularExpression(QStringLiteral("[A-Z]")))) {
    ToastUtils::show(QStringLiteral("用户名不能有大写字母"));
    return;
  }
  if (lgTimer())
    return;
  ctx.dispatch(LoginActionCreator::updateCountDown(LoginPage::kCountDownSeconds));
  lgTimer() = std::make_unique<platform::async::Timer>();
  lgTimer()->startPeriodic(1000, [ctx] {
    const std::int64_t left = ctx.state().countDown;
    if (left > 0)
      ctx.dispatch(LoginActionCreator::updateCountDown(left - 1));
    // A page that has gone ends its countdown too.
    if (!ctx.isAlive() || ctx.state().countDown == 0)
      lgForgetTimer();
  });
  const LoginState s = ctx.state();
  s.focusNodeVerifyCode->unfocus();
  s.focusNodeUserName->unfocus();
  ctx.dispatch(LoginActionCreator::getVerifyCode());
}

QCoro::Task<void> lgGetVerifyCode(const Action&, LgCtx ctx) {
  const QString identity = ctx.state().userNameController->text();
  ctx.dispatch(LoginActionCreator::setUserName(identity));
  auto request = ImLoginHttpManamger::getVerifyCode(identity);
  const std::optional<Json> answer = co_await std::move(request);
  if (!answer) {
    // The server's message has been shown; a new code may be asked for at once.
    if (lgTimer()) {
      lgForgetTimer();
      ctx.dispatch(LoginActionCreator::updateCountDown(0));
    }
    co_return;
  }
  ToastUtils::show(QStringLiteral("短信发送成功"));
  QString serverName = identity;
  if (answer->is_object() && answer->contains("username") && (*answer)["username"].is_string())
    serverName = QString::fromStdString((*answer)["username"].get<std::string>());
  ctx.dispatch(LoginActionCreator::setUserName(serverName));
}

void lgLoggedIn(const LoginEntity& entity) {
  platform::async::spawn(ZorviBaseInfo::_instance().login(entity));
  ToastUtils::show(QStringLiteral("登录成功"));
  account_ui::replaceAll(QStringLiteral("page/homePage"));
}

QCoro::Task<void> lgReviewLogin(QString name) {
  ZorviNavConfig::loginType = LoginType::password;
  std::optional<QString> key;
  std::function<void(const QString&)> onKey = [&key](const QString& k) { key = k; };
  FailureCallback onFailure = [](int code, const QString& message) {
    Log::d(QStringLiteral("获取公钥失败") + QString::number(code) + message);
    ToastUtils::show(QStringLiteral("获取公钥失败,请检查网络是否正常"));
  };
  auto request = ImLoginHttpManamger::findOrDownloadPubKey(std::move(onKey), std::move(onFailure));
  co_await std::move(request);
  if (!key)
    co_return;
  LoginEntity entity;
  entity.username = name.toLower().toStdString();
  entity.password = lgReview().password.toStdString();
  lgLoggedIn(entity);
}

QCoro::Task<void> lgSmsLogin(QString name, QString code) {
  ZorviNavConfig::loginType = LoginType::sms;
  auto request = ImLoginHttpManamger::verifySmsCode(name, code);
  const std::optional<LoginEntity> entity = co_await std::move(request);
  if (!entity) {
    ToastUtils::show(QStringLiteral("登录失败"));
    co_return;
  }
  lgLoggedIn(*entity);
}

QCoro::Task<void> lgLoginRequest(const Action&, LgCtx ctx) {
  ZorviBaseInfo::_instance().userName = ctx.state().userName;
  auto check = ZorviBaseInfo::_instance().checkIsAllowLogin();
  const AllowLogin allowed = co_await std::move(check);
  if (allowed == AllowLogin::forbidden)
    co_return;
  if (allowed == AllowLogin::unknown) {
    // Without the server's answer nobody signs in.
    ToastUtils::show(QStringLiteral("登录检查失败,请检查网络是否正常"));
    co_return;
  }
  const QString name = ctx.state().userName;
  const QString code = ctx.state().verifyController->text();
  if (name.isEmpty()) {
    ToastUtils::show(QStringLiteral("用户名不能为空"));
    co_return;
  }
  if (code.isEmpty()) {
    ToastUtils::show(QStringLiteral("验证码不能为空"));
    co_return;
  }
  std::function<void()> success = [name, code] {
    if (LoginPage::isReviewLogin(name, code))
      platform::async::spawn(lgReviewLogin(name));
    else
      platform::async::spawn(lgSmsLogin(name, code));
  };
  std::function<void()> failure = [] {
    ToastUtils::show(QStringLiteral("获取导航失败,请检查网络是否正常"));
  };
  auto nav = ZorviNavConfig::_instance().updateNavConfig(std::move(success), std::move(failure));
  co_await std::move(nav);
}

void lgLogoClick(const Action&, const LgCtx& ctx) {
  const auto count = ctx.state().logoClickCount;
  ++*count;
  if (*count > 10)
    ctx.dispatch(LoginActionCreator::updateShowBeta());
}

class LoginView : public platform::pages::View<LoginState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("loginPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#loginPage{background:white}"));
    const LoginState s = context().state();
    const S& t = S::current();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("loginBody"));
    body->setStyleSheet(QStringLiteral("#loginBody{background:white}"));
    scroll->setWidget(body);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(30, 110, 30, 30);
    col->setSpacing(14);

    auto* logo = new account_ui::TapLabel(body);
    logo->setObjectName(QStringLiteral("loginLogo"));
    logo->setPixmap(QPixmap(QStringLiteral(":/assets/images/loginPageLogo.png"))
                        .scaledToHeight(80, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);
    logo->onTap = [this] { dispatch(LoginActionCreator::logoClick()); };
    col->addWidget(logo);
    col->addSpacing(20);

    const QString primary = ZVColors::getPrimaryColor(false).name();
    const auto fieldStyle = QStringLiteral(
        "QLineEdit{border:none;border-bottom:1px solid #E0E0E0;padding:6px 2px;"
        "font-size:15px;background:transparent}");
    auto* nameLabel = new QLabel(t.login_name(), body);
    col->addWidget(nameLabel);
    user_ = new QLineEdit(body);
    user_->setObjectName(QStringLiteral("userNameTextField"));
    user_->setPlaceholderText(t.login_name_tip());
    user_->setStyleSheet(fieldStyle);
    user_->addAction(QIcon(account_ui::personIcon(16)), QLineEdit::LeadingPosition);
    col->addWidget(user_);
    account_ui::bindLineEdit(
        user_, s.userNameController, s.focusNodeUserName,
        [this](const QString& x) { dispatch(LoginActionCreator::setUserName(x)); });

    col->addWidget(new QLabel(t.login_code(), body));
    auto* codeRow = new QHBoxLayout();
    code_ = new QLineEdit(body);
    code_->setObjectName(QStringLiteral("verifyCodeTextField"));
    code_->setPlaceholderText(t.login_input_code());
    code_->setStyleSheet(fieldStyle);
    code_->setMaxLength(6);
    code_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), code_));
    code_->addAction(QIcon(account_ui::lockIcon(16)), QLineEdit::LeadingPosition);
    account_ui::bindLineEdit(
        code_, s.verifyController, s.focusNodeVerifyCode,
        [this](const QString& x) { dispatch(LoginActionCreator::setVerifyCode(x)); });
    codeRow->addWidget(code_, 1);
    getCode_ = new QPushButton(body);
    getCode_->setObjectName(QStringLiteral("getVerifyCodeButton"));
    getCode_->setCursor(Qt::PointingHandCursor);
    getCode_->setStyleSheet(
        QStringLiteral("QPushButton{border:none;color:%1;font-size:14px;background:transparent}")
            .arg(primary));
    connect(getCode_, &QPushButton::clicked, this,
            [this] { dispatch(LoginActionCreator::startCountDown()); });
    codeRow->addWidget(getCode_);
    col->addLayout(codeRow);

    // _buildPrivacyEntrance
    auto* agreeRow = new QHBoxLayout();
    agreeRow->setSpacing(4);
    tick_ = new QPushButton(body);
    tick_->setObjectName(QStringLiteral("agreeProtocolTick"));
    tick_->setFixedSize(20, 20);
    tick_->setCursor(Qt::PointingHandCursor);
    connect(tick_, &QPushButton::clicked, this,
            [this] { dispatch(LoginActionCreator::switchAgreeProtocol()); });
    agreeRow->addWidget(tick_);
    auto* agreement = new QLabel(body);
    agreement->setObjectName(QStringLiteral("agreementText"));
    agreement->setTextFormat(Qt::RichText);
    agreement->setText(
        QStringLiteral(
            "<span style='color:#999999'>已阅读并同意</span>"
            "<a href='service' style='color:%1;text-decoration:none'>《用户服务协议》</a>"
            "<span style='color:#999999'>和</span>"
            "<a href='privacy' style='color:%1;text-decoration:none'>《隐私协议》</a>")
            .arg(primary));
    connect(agreement, &QLabel::linkActivated, this, [this](const QString& link) {
      account_ui::pushRoute(this, QStringLiteral("page/privacyPage"),
                            {{QStringLiteral("isPrivacy"), link == QLatin1String("privacy")}});
    });
    agreeRow->addWidget(agreement);
    agreeRow->addStretch(1);
    col->addLayout(agreeRow);

    auto* login = new QPushButton(t.login_btn(), body);
    login->setObjectName(QStringLiteral("loginBtn"));
    login->setMinimumHeight(44);
    login->setCursor(Qt::PointingHandCursor);
    login->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;"
                                        "border-radius:6px;font-size:16px}")
                             .arg(primary));
    connect(login, &QPushButton::clicked, this, [this] {
      const LoginState st = context().state();
      Log::d(QStringLiteral("点击登录 user:") + st.userName);
      if (st.isAgreeProtocol)
        dispatch(LoginActionCreator::loginRequest());
      else
        ToastUtils::show(QStringLiteral("请先阅读并同意《用户服务协议》和《隐私协议》"));
    });
    col->addSpacing(10);
    col->addWidget(login);

    beta_ = new QWidget(body);
    beta_->setObjectName(QStringLiteral("betaPanel"));
    auto* betaCol = new QVBoxLayout(beta_);
    betaCol->setContentsMargins(0, 10, 0, 0);
    auto* betaRow = new QHBoxLayout();
    betaRow->addWidget(new QLabel(QStringLiteral("是否登录beta环境"), beta_));
    switch_ = new QCheckBox(beta_);
    switch_->setObjectName(QStringLiteral("switchNav"));
    connect(switch_, &QCheckBox::clicked, this, [this](bool on) {
      dispatch(LoginActionCreator::setIsBeta(on));
      platform::async::spawn(ZorviNavConfig::_instance().updateNavConfigTemp(on));
    });
    betaRow->addWidget(switch_);
    betaRow->addStretch(1);
    betaCol->addLayout(betaRow);
    people_ = new QComboBox(beta_);
    people_->setObjectName(QStringLiteral("dropPeople"));
    people_->setPlaceholderText(QStringLiteral("选择登录人"));
    const QStringList items = LoginPage::generateItemList();
    for (int i = 0; i < items.size(); ++i)
      people_->addItem(items[i], i);
    connect(people_, &QComboBox::activated, this, [this](int index) {
      dispatch(LoginActionCreator::selectPeople(people_->itemData(index).toLongLong()));
    });
    betaCol->addWidget(people_);
    col->addWidget(beta_);
    col->addStretch(1);
    user_->setFocus();
  }

  void render(const LoginState& s) override {
    const S& t = S::current();
    getCode_->setText(s.countDown == 0 ? t.get_verify_code()
                                       : QString::number(s.countDown) + QLatin1Char('s'));
    const QColor tick = s.isAgreeProtocol ? ZVColors::getPrimaryColor(false) : QColor(0xBDBDBD);
    tick_->setProperty("agreed", s.isAgreeProtocol);
    tick_->setIcon(QIcon(account_ui::tickIcon(20, tick)));
    tick_->setIconSize(QSize(20, 20));
    tick_->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent}"));
    beta_->setVisible(s.showBeta);
    switch_->setChecked(s.isBeta);
    people_->setCurrentIndex(static_cast<int>(s.peopleIndex));
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // A tap outside a control takes the keyboard focus from the fields.
    const LoginState s = context().state();
    s.focusNodeUserName->unfocus();
    s.focusNodeVerifyCode->unfocus();
    QWidget::mousePressEvent(e);
  }

 private:
  QLineEdit* user_ = nullptr;
  QLineEdit* code_ = nullptr;
  QPushButton* getCode_ = nullptr;
  QPushButton* tick_ = nullptr;
  QWidget* beta_ = nullptr;
  QCheckBox* switch_ = nullptr;
  QComboBox* people_ = nullptr;
};

}  // namespace

LoginState LoginState::clone() const {
  LoginState n;
  n.userNameController = userNameController;
  n.verifyController = verifyController;
  n.userName = userName;
  n.verifyCode = verifyCode;
  n.focusNodeUserName = focusNodeUserName;
  n.focusNodeVerifyCode = focusNodeVerifyCode;
  n.countDown = countDown;
  n.isBeta = isBeta;
  n.peopleIndex = peopleIndex;
  n.isAgreeProtocol = isAgreeProtocol;
  n.showBeta = showBeta;
  n.logoClickCount = logoClickCount;
  return n;
}

Action LoginActionCreator::setUserName(const QString& name) {
  return makeAction(LoginAction::setUserName, name);
}
Action LoginActionCreator::setVerifyCode(const QString& code) {
  return makeAction(LoginAction::setVerifyCode, code);
}
Action LoginActionCreator::getVerifyCode() {
  return makeAction(LoginAction::getVerifyCode);
}
Action LoginActionCreator::startCountDown() {
  return makeAction(LoginAction::startCountDown);
}
Action LoginActionCreator::updateCountDown(std::int64_t seconds) {
  return makeAction(LoginAction::updateCountDown, seconds);
}
Action LoginActionCreator::loginRequest() {
  return makeAction(LoginAction::loginRequest);
}
Action LoginActionCreator::selectPeople(std::int64_t index) {
  return makeAction(LoginAction::selectPeople, index);
}
Action LoginActionCreator::switchAgreeProtocol() {
  return makeAction(LoginAction::switchAgreeProtocol);
}
Action LoginActionCreator::logoClick() {
  return makeAction(LoginAction::logoClick);
}
Action LoginActionCreator::setIsBeta(bool beta) {
  return makeAction(LoginAction::isBeta, beta);
}
Action LoginActionCreator::updateShowBeta() {
  return makeAction(LoginAction::updateShowBeta, true);
}

const LoginReviewSettings& LoginPage::reviewSettings() {
  return lgReview();
}
void LoginPage::setReviewSettings(LoginReviewSettings settings) {
  for (QString& n : settings.names)
    n = n.toLower();
  lgReview() = std::move(settings);
}
bool LoginPage::isReviewLogin(const QString& name, const QString& code) {
  const LoginReviewSettings& r = lgReview();
  return r.enabled() && r.names.contains(name.toLower()) && code == r.code;
}
QStringList LoginPage::generateItemList() {
  return {QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五"),
          QStringLiteral("赵六"), QStringLiteral("钱七")};
}
bool LoginPage::countDownRunning() {
  return lgTimer() != nullptr;
}
void LoginPage::stopCountDownForTest() {
  lgForgetTimer();
}

std::shared_ptr<platform::pages::Page<LoginState>> LoginPage::create() {
  auto page = std::make_shared<platform::pages::Page<LoginState>>();
  page->initState = [](const QVariantMap&) { return LoginState{}; };
  page->reducers.on(LoginAction::setUserName, lgSet(&LoginState::userName))
      .on(LoginAction::setVerifyCode, lgSet(&LoginState::verifyCode))
      .on(LoginAction::updateCountDown, lgSet(&LoginState::countDown))
      .on(LoginAction::isBeta, lgSet(&LoginState::isBeta))
      .on(LoginAction::selectPeople, lgSet(&LoginState::peopleIndex))
      .on(LoginAction::updateShowBeta, lgSet(&LoginState::showBeta))
      .on(LoginAction::switchAgreeProtocol, [](const LoginState& s, const Action&) {
        LoginState n = s.clone();
        n.isAgreeProtocol = !s.isAgreeProtocol;
        return n;
      });
  page->effects
      .on(platform::pages::Lifecycle::initState,
          [](const Action&, const LgCtx&) {
            // A countdown left running by an earlier visit ends with it.
            lgForgetTimer();
          })
      .on(LoginAction::startCountDown, lgStartCountDown)
      .on(LoginAction::getVerifyCode, lgGetVerifyCode)
      .on(LoginAction::loginRequest, lgLoginRequest)
      .on(LoginAction::logoClick, lgLogoClick);
  page->view = platform::pages::viewOf<LoginState, LoginView>();
  return page;
}

void registerLoginPage() {
  RouteConfig::attach(QString::fromLatin1(LoginPage::kRoute), LoginPage::create());
}
