#include "page_pc/pc_login_page/pc_login_page.h"

#include "utils/window_util.h"
#include "window/desktop_window.h"

#include "cache/file_cache.h"
#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "main/app_navigator.h"
#include "manager/im_login_http_manger.h"
#include "manager/im_usercard_manager.h"
#include "manager/session_services.h"
#include "models/card_model.h"
#include "models/result/login_entity.h"
#include "models/zorvi_base_info.h"
#include "page_pc/pc_login_page/pc_login_view.h"
#include "tools/dio_manager.h"
#include "tools/file_util.h"
#include "tools/one_shot.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"

#include <QRandomGenerator>

#include <nlohmann/json.hpp>

using platform::pages::Action;
using platform::pages::Context;
using platform::pages::makeAction;

int PcLoginPage::loggingResetMs = 10000;

namespace {

using LoginCtx = Context<PcLoginState>;

QString lpText(const std::optional<std::string>& v) {
  return QString::fromStdString(v.value_or(std::string()));
}

QString lpModeKey(const char* key) {
  QString k = QString::fromLatin1(key);
  if (Constants::IS_MULTIPLE_OPEN)
    k += QStringLiteral("_multiple_open");
  return k;
}

// Registrations and the password of the login under way, per page instance.
struct LoginPageInstance {
  std::vector<std::pair<QString, EventBus::Handle>> handles;
  QString lastPassword;
};
std::map<const void*, std::shared_ptr<LoginPageInstance>>& lpInstances() {
  static std::map<const void*, std::shared_ptr<LoginPageInstance>> m;
  return m;
}
std::shared_ptr<LoginPageInstance> lpInstance(const LoginCtx& ctx) {
  auto& m = lpInstances();
  auto& slot = m[ctx.widget()];
  if (!slot)
    slot = std::make_shared<LoginPageInstance>();
  return slot;
}

void lpStopLogging(const LoginCtx& ctx) {
  ctx.dispatch(makeAction(PcLoginAction::setIsLogging, false));
}

void lpToastAndStop(const LoginCtx& ctx, const QString& text) {
  ToastUtils::show(text);
  lpStopLogging(ctx);
}

// Keeps the check boxes in step with the typed or chosen account.
void lpSyncRPandAL(const LoginCtx& ctx, const QString& text) {
  const PcLoginState s = ctx.state();
  if (!(s.firstIn && s.loginList.size() == 1)) {
    const LoginRecord* match = nullptr;
    for (const auto& r : s.loginList)
      if (lpText(r.account) == text)
        match = &r;
    const bool rp = match && match->rememberPassword.value_or(false);
    const bool al = match && match->autoLogin.value_or(false);
    if (rp != s.rememberPassword)
      ctx.dispatch(makeAction(PcLoginAction::setRememberPassword, rp));
    if (al != s.autoLogin)
      ctx.dispatch(makeAction(PcLoginAction::setAutoLogin, al));
    if (!match) {
      ctx.dispatch(makeAction(PcLoginAction::setSelectItem, LoginRecord()));
      ctx.dispatch(makeAction(PcLoginAction::setVerifyCode, QString()));
      ctx.dispatch(makeAction(PcLoginAction::setPasswordField, QString()));
    }
  }
  ctx.dispatch(makeAction(PcLoginAction::setFirstIn));
}

QCoro::Task<void> lpLoginCompleted(LoginCtx ctx) {
  const PcLoginState s = ctx.state();
  try {
    if (ZorviNavConfig::loginType == LoginType::password) {
      std::vector<LoginRecord> list = PcLoginPage::readLoginList();
      const QString jid = ZorviBaseInfo::_instance().getFullJid();
      // Local first: the card the synchronisation has just written, if any.
      std::optional<CardInfo> card =
          co_await ImUsercardManager::instance().getUserInfoByUserIdFromLocal(jid);
      if (!card)
        card = co_await ImUsercardManager::instance().getUserInfoByUserId(jid);
      const std::string account =
          card->userId.value_or(ZorviBaseInfo::_instance().userName.toStdString());
      for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->account.value_or(std::string()) == account) {
          list.erase(std::next(it).base());
          break;
        }
      StorageUtil::_ins().putBool(QStringLiteral("auto_login"), s.autoLogin, true);
      LoginRecord r;
      r.account = account;
      r.header = card->headsrc.value_or(std::string());
      r.rememberPassword = s.rememberPassword;
      r.autoLogin = s.autoLogin;
      if (s.rememberPassword)
        r.password = lpInstance(ctx)->lastPassword.toStdString();
      list.push_back(std::move(r));
      PcLoginPage::writeLoginList(list);
    }
    if (platform::windows::WindowShell* window = desktop_window::shell())
      co_await WindowUtil::setWindowToHomeSize(*window);
    ToastUtils::show(QStringLiteral("登录成功"));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("登录完成后保存账号失败: ") + QString::fromUtf8(e.what()));
    platform::async::spawn(platform::errorreport::ErrorReport::captureMessage(
        QString::fromUtf8(e.what()), QStringLiteral("error")));
    platform::async::spawn(SessionServices::current().shutdownSocket());
  }
  co_await AppNavigator::pushNamedAndRemoveUntil(QStringLiteral("page/homePagePc"), QVariantMap(),
                                                 QString());
}

void lpOnEvent(const LoginCtx& ctx, const QString& name) {
  if (!ctx.isAlive())
    return;
  if (name == QLatin1String("LOGIN_FAIL")) {
    lpStopLogging(ctx);
    StorageUtil::_ins().removeValue(lpModeKey("username"), true);
    StorageUtil::_ins().removeValue(lpModeKey("password"), true);
  } else if (name == QLatin1String("login_completed")) {
    platform::async::spawn(lpLoginCompleted(ctx));
  }
}

QCoro::Task<void> lpInit(const Action&, LoginCtx ctx) {
  auto instance = lpInstance(ctx);
  for (const char* n : {"login_completed", "login_sync_done", "LOGIN_FAIL"}) {
    const QString name = QString::fromLatin1(n);
    instance->handles.emplace_back(
        name,
        EventBus::instance().addEvent(
            name, [ctx](const QString& e, const std::any&, const std::any&) { lpOnEvent(ctx, e); },
            ctx.widget()));
  }
  const std::vector<LoginRecord> list = PcLoginPage::readLoginList();
  if (!list.empty())
    ctx.dispatch(makeAction(PcLoginAction::setLoginList, list));
  if (list.size() != 1)
    co_return;
  // Less than a millisecond on the page's loop: after the first build.
  co_await platform::async::sleepFor(0);
  if (!ctx.isAlive())
    co_return;
  const LoginRecord r = list.front();
  ctx.dispatch(makeAction(PcLoginAction::setSelectItem, r));
  ctx.dispatch(makeAction(PcLoginAction::setRememberPassword, r.rememberPassword.value_or(false)));
  ctx.dispatch(makeAction(PcLoginAction::setAutoLogin, r.autoLogin.value_or(false)));
  if (r.rememberPassword.value_or(false)) {
    ctx.dispatch(makeAction(PcLoginAction::setVerifyCode, lpText(r.password)));
    ctx.dispatch(makeAction(PcLoginAction::setPasswordField, lpText(r.password)));
  }
}

void lpDispose(const Action&, const LoginCtx& ctx) {
  auto& m = lpInstances();
  auto it = m.find(ctx.widget());
  if (it == m.end())
    return;
  for (const auto& [name, handle] : it->second->handles)
    EventBus::instance().removeEvent(name, handle);
  m.erase(it);
}

QCoro::Task<void> lpLoginRequest(const Action&, LoginCtx ctx) {
  Log::d("密码登录");
  ZorviBaseInfo::_instance().userName = ctx.state().userName;
  if (ZorviNavConfig::httpurl.isEmpty()) {
    // A first start has no navigation yet, and the permission check needs
    // the server's address: load it before asking.
    const bool loaded = co_await PcLoginPage::loadNavigation();
    if (!loaded) {
      lpToastAndStop(ctx, QStringLiteral("获取导航失败,请检查网络是否正常"));
      co_return;
    }
  }
  const AllowLogin allowed = co_await ZorviBaseInfo::_instance().checkIsAllowLogin();
  if (allowed == AllowLogin::forbidden) {
    lpStopLogging(ctx);
    co_return;
  }
  if (allowed == AllowLogin::unknown) {
    // Without the server's answer nobody signs in.
    lpToastAndStop(ctx, QStringLiteral("登录检查失败,请检查网络是否正常"));
    co_return;
  }
  const bool navOk = co_await PcLoginPage::loadNavigation();
  if (!navOk) {
    lpToastAndStop(ctx, QStringLiteral("获取导航失败,请检查网络是否正常"));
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
    lpToastAndStop(ctx, QStringLiteral("获取公钥失败,请检查网络是否正常"));
    co_return;
  }
  Log::d(QStringLiteral("获取公钥成功了") + *key);
  const PcLoginState s = ctx.state();
  if (s.userName.isEmpty()) {
    lpToastAndStop(ctx, QStringLiteral("用户名不能为空"));
    co_return;
  }
  if (s.verifyCode.isEmpty()) {
    lpToastAndStop(ctx, QStringLiteral("密码不能为空"));
    co_return;
  }
  if (s.userName.contains(QLatin1Char(' '))) {
    lpToastAndStop(ctx, QStringLiteral("用户名不能有空格"));
    co_return;
  }
  for (QChar c : s.userName)
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
      lpToastAndStop(ctx, QStringLiteral("用户名不能有大写字母"));
      co_return;
    }
  lpInstance(ctx)->lastPassword = s.verifyCode;
  LoginEntity entity;
  entity.username = s.userName.toStdString();
  entity.password = s.verifyCode.toStdString();
  platform::async::spawn(ZorviBaseInfo::_instance().login(std::move(entity)));
}

QCoro::Task<void> lpLoginButton(const Action&, LoginCtx ctx) {
  Log::d(QStringLiteral("点击登录 user:") + ctx.state().userName);
  ctx.dispatch(makeAction(PcLoginAction::loginRequest));
  ctx.dispatch(makeAction(PcLoginAction::setIsLogging, true));
  co_await platform::async::sleepFor(PcLoginPage::loggingResetMs);
  if (ctx.isAlive())
    lpStopLogging(ctx);
}

QCoro::Task<void> lpClearCache(const Action&, LoginCtx ctx) {
  FileUtil::localPath();
  DioManager::instance().closeDio();
  StorageUtil::_ins().clear();
  FileUtil::clearAllFiles(FileCache::instance().directory() + QStringLiteral("/images"), false);
  FileUtil::clearTemporaryDirectoryFiles();
  ctx.dispatch(makeAction(PcLoginAction::setRememberPassword, false));
  ctx.dispatch(makeAction(PcLoginAction::setAutoLogin, false));
  ctx.dispatch(makeAction(PcLoginAction::setVerifyCode, QString()));
  ctx.dispatch(makeAction(PcLoginAction::setPasswordField, QString()));
  ctx.dispatch(makeAction(PcLoginAction::setFirstIn));
  co_return;
}

template <class T>
platform::pages::ReducerTable<PcLoginState>::Reducer lpSet(T PcLoginState::*field) {
  return [field](const PcLoginState& s, const Action& a) {
    PcLoginState n = s;
    n.*field = a.as<T>();
    return n;
  };
}

}  // namespace

QCoro::Task<bool> PcLoginPage::loadNavigation() {
  OneShot<bool> done;
  // The callbacks and the request are named: a temporary with a destructor
  // inside the awaited expression can be destroyed twice.
  std::function<void()> onLoaded = [done] { done.set(true); };
  std::function<void()> onFailed = [done] { done.set(false); };
  QCoro::Task<void> request =
      ZorviNavConfig::_instance().updateNavConfig(std::move(onLoaded), std::move(onFailed));
  co_await std::move(request);
  const bool ok = co_await done;
  co_return ok;
}

std::vector<LoginRecord> PcLoginPage::readLoginList() {
  std::vector<LoginRecord> out;
  const auto text = StorageUtil::_ins().getString(QStringLiteral("loginlist"), true);
  if (!text || text->isEmpty())
    return out;
  const auto doc = Json::parse(text->toStdString(), nullptr, false);
  if (!doc.is_array()) {
    Log::w("loginlist 无法解析");
    return out;
  }
  for (const auto& item : doc)
    if (item.is_object())
      out.push_back(LoginRecord::fromJson(item));
  return out;
}

void PcLoginPage::writeLoginList(const std::vector<LoginRecord>& list) {
  if (list.empty()) {
    StorageUtil::_ins().removeValue(QStringLiteral("loginlist"), true);
    return;
  }
  Json arr = Json::array();
  for (const auto& r : list)
    arr.push_back(r.toJson());
  StorageUtil::_ins().putString(QStringLiteral("loginlist"), QString::fromStdString(arr.dump()),
                                true);
}

std::vector<LoginRecord> PcLoginPage::options(const std::vector<LoginRecord>& list,
                                              const QString& text) {
  std::vector<LoginRecord> out;
  const QString prefix = text.toLower();
  for (const auto& r : list)
    if (lpText(r.account).toLower().startsWith(prefix))
      out.push_back(r);
  return out;
}

bool PcLoginPage::showsList(const std::vector<LoginRecord>& options, const QString& text) {
  if (options.empty())
    return false;
  return !(options.size() == 1 && lpText(options.front().account) == text);
}

std::shared_ptr<platform::pages::Page<PcLoginState>> PcLoginPage::create() {
  using namespace PcLoginAction;
  auto page = std::make_shared<platform::pages::Page<PcLoginState>>();
  page->initState = [](const QVariantMap&) {
    PcLoginState s;
    s.loginBgImage =
        QStringLiteral("login_bg_") + QString::number(QRandomGenerator::global()->bounded(1, 19));
    return s;
  };
  page->reducers.on(setLoginList, lpSet(&PcLoginState::loginList))
      .on(setUserName, lpSet(&PcLoginState::userName))
      .on(setVerifyCode, lpSet(&PcLoginState::verifyCode))
      .on(setTextFieldIsObscure, lpSet(&PcLoginState::textFieldIsObscure))
      .on(setRememberPassword, lpSet(&PcLoginState::rememberPassword))
      .on(setAutoLogin, lpSet(&PcLoginState::autoLogin))
      .on(setIsLogging, lpSet(&PcLoginState::isLogging))
      .on(isBeta, lpSet(&PcLoginState::isBeta))
      .on(setFirstIn,
          [](const PcLoginState& s, const Action&) {
            PcLoginState n = s;
            n.firstIn = false;
            return n;
          })
      .on(updateShowBeta,
          [](const PcLoginState& s, const Action&) {
            PcLoginState n = s;
            n.showBeta = true;
            return n;
          })
      .on(setPasswordField,
          [](const PcLoginState& s, const Action& a) {
            PcLoginState n = s;
            n.passwordFieldText = a.as<QString>();
            ++n.passwordFieldVersion;
            return n;
          })
      .on(setSelectItem, [](const PcLoginState& s, const Action& a) {
        PcLoginState n = s;
        const auto& r = a.as<LoginRecord>();
        n.selectItem = r;
        if (lpText(r.account).isEmpty())
          return n;
        n.userName = lpText(r.account);
        n.userNameFieldText = n.userName;
        ++n.userNameFieldVersion;
        if (r.rememberPassword.value_or(false)) {
          n.verifyCode = lpText(r.password);
          n.passwordFieldText = n.verifyCode;
          ++n.passwordFieldVersion;
        }
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, lpInit)
      .on(platform::pages::Lifecycle::dispose, lpDispose)
      .on(loginRequest, lpLoginRequest)
      .on(loginButton, lpLoginButton)
      .on(clearCache, lpClearCache)
      .on(logoClick,
          [](const Action&, const LoginCtx& ctx) {
            const PcLoginState s = ctx.state();
            if (++*s.logoClickCount > 10 && !s.showBeta)
              ctx.dispatch(makeAction(updateShowBeta));
          })
      .on(userNameEdited,
          [](const Action& a, const LoginCtx& ctx) {
            lpSyncRPandAL(ctx, a.as<QString>());
            ctx.dispatch(makeAction(setUserName, a.as<QString>()));
          })
      .on(chooseRecord,
          [](const Action& a, const LoginCtx& ctx) {
            const auto& r = a.as<LoginRecord>();
            Log::d(QStringLiteral("Selected: ") + lpText(r.account));
            lpSyncRPandAL(ctx, lpText(r.account));
            ctx.dispatch(makeAction(setSelectItem, r));
          })
      .on(deleteRecord,
          [](const Action& a, const LoginCtx& ctx) {
            const auto& r = a.as<LoginRecord>();
            std::vector<LoginRecord> list = ctx.state().loginList;
            for (auto it = list.begin(); it != list.end(); ++it)
              if (it->account == r.account) {
                list.erase(it);
                break;
              }
            PcLoginPage::writeLoginList(list);
            ctx.dispatch(makeAction(setLoginList, list));
          })
      .on(toggleRemember,
          [](const Action&, const LoginCtx& ctx) {
            ctx.dispatch(makeAction(setRememberPassword, !ctx.state().rememberPassword));
          })
      .on(toggleAutoLogin,
          [](const Action&, const LoginCtx& ctx) {
            const bool on = !ctx.state().autoLogin;
            ctx.dispatch(makeAction(setAutoLogin, on));
            StorageUtil::_ins().putBool(QStringLiteral("auto_login"), on, true);
          })
      .on(switchBeta, [](const Action& a, const LoginCtx& ctx) {
        const bool on = a.as<bool>();
        ctx.dispatch(makeAction(isBeta, on));
        platform::async::spawn(ZorviNavConfig::_instance().updateNavConfigTemp(on));
      });
  page->view = platform::pages::viewOf<PcLoginState, PcLoginView>();
  return page;
}
