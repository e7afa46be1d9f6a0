#include "page/splash_page/splash_page.h"

#include "utils/window_util.h"
#include "window/desktop_window.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "main/app_navigator.h"
#include "main/startup.h"
#include "manager/im_login_http_manger.h"
#include "models/result/login_entity.h"
#include "models/zorvi_base_info.h"
#include "page_pc/pc_login_page/pc_login_page.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"
#include "widgets/loading_page.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"

#include <QLabel>
#include <QVBoxLayout>

int SplashPage::delayMs = 500;

namespace {

QString spKey(const char* key) {
  QString k = QString::fromLatin1(key);
  if (Constants::IS_MULTIPLE_OPEN)
    k += QStringLiteral("_multiple_open");
  return k;
}

QCoro::Task<void> spGoTo(QString route) {
  co_await platform::async::sleepFor(SplashPage::delayMs);
  Log::d(QStringLiteral("启动页跳转 ") + route);
  co_await AppNavigator::pushNamedAndRemoveUntil(route, QVariantMap(), QString());
}

const QString& spLoginRoute() {
  static const QString r = QStringLiteral("pcPage/pcLoginPage");
  return r;
}

class SplashView : public platform::pages::View<SplashState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("splashPage"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    loading_ = new LoadingPage(this);
    auto* inner = new QVBoxLayout(loading_);
    auto* title = new QLabel(QStringLiteral("Zorvi"), loading_);
    title->setAlignment(Qt::AlignCenter);
    QFont f = title->font();
    f.setPointSize(28);
    f.setBold(true);
    title->setFont(f);
    title->setStyleSheet(QStringLiteral("color:#2E7CF6"));
    inner->addStretch();
    inner->addWidget(title);
    auto* hint = new QLabel(QStringLiteral("…"), loading_);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color:#9E9E9E"));
    inner->addWidget(hint);
    inner->addStretch();
    v->addWidget(loading_);
  }
  // A launch picture from the server is not shown on this desktop: the
  // plain loading screen stands for every state.
  void render(const SplashState&) override {}

 private:
  QWidget* loading_ = nullptr;
};

}  // namespace

QCoro::Task<void> SplashPage::pcLogin() {
  StorageUtil& prefs = StorageUtil::_ins();
  const QString user = prefs.getString(spKey("username"), true).value_or(QString());
  const QString password = prefs.getString(spKey("password"), true).value_or(QString());
  const bool noAccount = user.isEmpty() || password.isEmpty();
  if (noAccount)
    Log::d(QStringLiteral("获取上次登录账号失败 lasterUser:") + user);
  bool autoLogin = false;
  for (const LoginRecord& r : PcLoginPage::readLoginList())
    if (QString::fromStdString(r.account.value_or(std::string())) == user)
      autoLogin = r.autoLogin.value_or(false);
  prefs.putBool(QStringLiteral("auto_login"), autoLogin, true);
  // Without an account to sign in with there is nothing to fetch: the login page, once. (A
  // second navigation would rebuild the login page under the user's first keystrokes.)
  if (noAccount || !autoLogin || Constants::IS_MULTIPLE_OPEN) {
    co_await spGoTo(spLoginRoute());
    co_return;
  }
  const bool navOk = co_await PcLoginPage::loadNavigation();
  if (!navOk) {
    ToastUtils::show(QStringLiteral("获取导航失败,请检查网络是否正常"));
    co_await spGoTo(spLoginRoute());
    co_return;
  }
  std::optional<QString> key;
  int code = 0;
  QString message;
  std::function<void(const QString&)> onKey = [&key](const QString& k) { key = k; };
  FailureCallback onKeyFailure = [&code, &message](int c, const QString& m) {
    code = c;
    message = m;
  };
  QCoro::Task<void> keyRequest =
      ImLoginHttpManamger::findOrDownloadPubKey(std::move(onKey), std::move(onKeyFailure));
  co_await std::move(keyRequest);
  if (!key) {
    Log::d(QStringLiteral("获取公钥失败") + QString::number(code) + message);
    ToastUtils::show(QStringLiteral("获取公钥失败,请检查网络是否正常"));
    co_await platform::async::sleepFor(delayMs);
    if (platform::windows::WindowShell* window = desktop_window::shell())
      co_await WindowUtil::setWindowToHomeSize(*window);
    Log::d(QStringLiteral("启动页跳转 ") + spLoginRoute());
    co_await AppNavigator::pushNamedAndRemoveUntil(spLoginRoute(), QVariantMap(), QString());
    co_return;
  }
  Log::d(QStringLiteral("获取公钥成功了") + *key);
  co_await platform::async::sleepFor(delayMs);
  LoginEntity entity;
  entity.username = user.toStdString();
  entity.password = password.toStdString();
  platform::async::spawn(ZorviBaseInfo::_instance().login(std::move(entity)));
  if (platform::windows::WindowShell* window = desktop_window::shell())
    co_await WindowUtil::setWindowToHomeSize(*window);
  co_await spGoTo(QStringLiteral("page/homePagePc"));
}

std::shared_ptr<platform::pages::Page<SplashState>> SplashPage::create() {
  auto page = std::make_shared<platform::pages::Page<SplashState>>();
  page->initState = [](const QVariantMap&) { return SplashState{}; };
  page->reducers.on(SplashAction::setLoadingImageUrl,
                    [](const SplashState& s, const platform::pages::Action& a) {
                      SplashState n = s;
                      n.loadingImage = a.as<LaunchImageDataClass>();
                      return n;
                    });
  page->effects.on(
      platform::pages::Lifecycle::initState,
      [](const platform::pages::Action&, const platform::pages::Context<SplashState>& ctx) {
        if (app::launchTransaction) {
          auto t = app::launchTransaction;
          app::launchTransaction.reset();
          platform::async::spawn([t]() -> QCoro::Task<void> { co_await t->finish(); });
        }
        // No safe area on a desktop window: the inset is 0.
        const int inset = 0;
        (void)ctx;
        StorageUtil::_ins().putInt(QStringLiteral("bottom_safe_inset"), inset, true);
        platform::async::spawn(SplashPage::pcLogin());
      });
  page->view = platform::pages::viewOf<SplashState, SplashView>();
  return page;
}
