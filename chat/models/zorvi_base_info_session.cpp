// The local side of login and logout, and the permission check before a login.
#include "models/zorvi_base_info.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "manager/im_login_http_manger.h"
#include "manager/session_services.h"
#include "platform/async/spawn.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

QString modeKey(const char* key) {
  QString k = QString::fromLatin1(key);
  if (Constants::IS_MULTIPLE_OPEN)
    k += QStringLiteral("_multiple_open");
  return k;
}

void store(const QString& key, const QString& value) {
  if (!StorageUtil::_ins().putString(key, value, true))
    Log::w(QStringLiteral("保存登录信息失败: ") + key);
}

}  // namespace

QCoro::Task<void> ZorviBaseInfo::login(LoginEntity entity) {
  platform::async::spawn(windowsCheckProcess());
  if (!entity.username || entity.username->empty())
    throw std::invalid_argument("login: the entity has no user name");
  const auto text = [](const std::optional<std::string>& v) {
    return QString::fromStdString(v.value_or(std::string()));
  };
  const QString user = QString::fromStdString(*entity.username);
  const LoginType type = ZorviNavConfig::loginType;
  QString secret;
  if (type == LoginType::sms) {
    secret = text(entity.deviceToken) + QStringLiteral("@") + text(entity.token);
  } else if (type == LoginType::password) {
    secret = text(entity.password);
  } else {
    co_return;
  }
  userName = user;
  domain = ZorviNavConfig::domain;
  store(modeKey("username"), user);
  if (type == LoginType::sms) {
    store(modeKey("token"), text(entity.token));
    store(modeKey("device_token"), text(entity.deviceToken));
  } else {
    store(modeKey("password"), secret);
  }

  auto& services = SessionServices::current();
  try {
    co_await services.initDB(userName);
    co_await services.insertUserConfig(JidParseUtil::usernameToJid(user));
  } catch (const std::exception& e) {
    services.captureError(QString::fromUtf8(e.what()));
    services.showToast(
        type == LoginType::sms
            ? QStringLiteral("数据库初始化失败\n请关闭所有ZV进程重启zv或者删除缓存重启ZV")
            : QStringLiteral("数据库初始化失败,请关闭所有ZV进程重启zv或者删除缓存重启ZV"),
        2000);
  }
  services.connectSocket(user, Secret(secret));
}

QCoro::Task<void> ZorviBaseInfo::logout(std::optional<std::int64_t> window) {
  auto& prefs = StorageUtil::_ins();
  auto& services = SessionServices::current();
  prefs.removeValue(QStringLiteral("navConfigCurrentUrl"), true);
  prefs.removeValue(modeKey("username"), true);
  prefs.removeValue(modeKey("password"), true);

  Log::d("SocketManager logout shutdown");
  co_await services.shutdownSocket();
  Log::d("登出 logout");
  co_await services.closeDB();

  if (auto list = prefs.getString(QStringLiteral("loginlist"), true); list && !list->isEmpty()) {
    // The records are kept as they are; only this account's auto-login goes.
    auto records = nlohmann::ordered_json::parse(list->toStdString(), nullptr, false);
    if (records.is_null())
      records = nlohmann::ordered_json::array();
    if (records.is_array()) {
      const std::string account = userName.toStdString();
      for (auto& r : records)
        if (r.is_object() && r.value("account", nlohmann::ordered_json()).is_string() &&
            r["account"].get<std::string>() == account)
          r["autoLogin"] = false;
      prefs.putString(QStringLiteral("loginlist"), QString::fromStdString(records.dump()), true);
    } else {
      Log::w("loginlist 无法解析，未修改");
    }
  }
  prefs.putBool(QStringLiteral("auto_login"), false, true);

  if (services.loginCompleted()) {
    // The login page shows in the main window whichever road signed out (the
    // settings' cache clearing names no window): it always gets the login size.
    co_await services.setWindowToLoginSize(window.value_or(0));
    services.showLoginPage();
    services.clearLoginCompleted();
  }
  services.updateBadge(0);
}

QCoro::Task<AllowLogin> ZorviBaseInfo::checkIsAllowLogin() {
  Log::d("检查是否允许登录");
  auto r = co_await ImLoginHttpManamger::checkBeforeLoginEnvelope();
  auto& services = SessionServices::current();
  if (r.ret && r.data && r.data->forbidden.value_or(false)) {
    const bool clear = r.data->clear.value_or(false);
    Log::d(QStringLiteral("检查禁止登录 forbidden:true, clear:") +
           (clear ? QStringLiteral("true") : QStringLiteral("false")));
    if (clear)
      platform::async::spawn(clearData());
    services.showToast(QString::fromStdString(r.data->reason.value_or(std::string())), 6000);
    co_return AllowLogin::forbidden;
  }
  if (!r.ret && !r.transportFailed && (r.errcode != -1 || !r.errmsg.isEmpty())) {
    // The server said no: the login stops with its message.
    Log::d(QStringLiteral("检查禁止登录 errcode:") + QString::number(r.errcode));
    services.showToast(r.errmsg, 6000);
    co_return AllowLogin::forbidden;
  }
  if (r.ret && r.data) {
    co_return AllowLogin::allowed;
  }
  // No answer, a failed request or a reply without its data: neither a yes
  // nor a no, so a login does not go ahead on it.
  Log::w(QStringLiteral("登录前检查无结果 errcode:") + QString::number(r.errcode) +
         QStringLiteral(" errmsg:") + r.errmsg);
  co_return AllowLogin::unknown;
}

QCoro::Task<void> ZorviBaseInfo::clearData() {
  auto& services = SessionServices::current();
  const QString path = services.databaseFilePath(userName);
  QFile file(path);
  if (!file.remove())
    throw std::runtime_error("cannot delete the database file: " +
                             file.errorString().toStdString());
  services.showToast(QStringLiteral("数据库已删除,路径为") + path, 2000);
  co_return;
}
