#include "manager/im_login_http_manger.h"

#include "common/zorvi_nav_config.h"
#include "manager/session_services.h"
#include "tools/file_util.h"
#include "tools/uuid_v1.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/text_utils.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
const QString kPubKeyFailure = QStringLiteral("获取公钥失败,请检查网络是否正常");
}

QCoro::Task<ResponseModel<CheckLoginResult>> ImLoginHttpManamger::checkBeforeLoginEnvelope() {
  const QString url =
      UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::httpurl + QStringLiteral("/nck/preCheck.belmo"));
  co_return co_await DioManager::instance().getRequestSync<CheckLoginResult>(url);
}

QCoro::Task<std::optional<CheckLoginResult>> ImLoginHttpManamger::checkBeforeLogin() {
  auto r = co_await checkBeforeLoginEnvelope();
  if (!r.ret)
    co_return std::nullopt;
  co_return r.data;
}

QCoro::Task<void> ImLoginHttpManamger::findOrDownloadPubKey(
    std::function<void(const QString&)> onKey,
    FailureCallback onFailure) {
  QFile file(FileUtil::downloadPubKeyPath());
  if (file.exists()) {
    if (file.open(QIODevice::ReadOnly)) {
      const QString key = QString::fromUtf8(file.readAll());
      if (file.error() == QFileDevice::NoError) {
        if (onKey)
          onKey(key);
        co_return;
      }
    }
    SessionServices::current().captureError(QStringLiteral("读取公钥文件失败: ") +
                                            file.errorString());
  }
  co_await _downloadPubKey(std::move(onKey), std::move(onFailure));
}

QCoro::Task<void> ImLoginHttpManamger::_downloadPubKey(std::function<void(const QString&)> onKey,
                                                       FailureCallback onFailure) {
  const QString url = JidParseUtil::fillUrlWithNavconfig(
      ZorviNavConfig::javaurl + QStringLiteral("/zvapi/nck/rsa/get_public_key.do"));
  auto r = co_await DioManager::instance().getRequestSync<Json>(url);
  const char* name = ZorviNavConfig::rsaEncodeType != 0 ? "pub_key_fullkey" : "rsa_pub_key_fullkey";
  QString key;
  if (r.data && r.data->is_object()) {
    auto it = r.data->find(name);
    if (it != r.data->end() && it->is_string())
      key = QString::fromStdString(it->get<std::string>());
  }
  if (key.isEmpty()) {
    if (onFailure)
      onFailure(0, kPubKeyFailure);
    co_return;
  }
  if (!FileUtil::makePrivateDir(FileUtil::downloadPubKeyDir()))
    SessionServices::current().captureError(QStringLiteral("创建公钥目录失败"));
  // The key is handed on only once it is on disk: the login reads it from there. Only its owner
  // may change it, whatever the umask.
  QSaveFile out(FileUtil::downloadPubKeyPath());
  const bool opened = out.open(QIODevice::WriteOnly) &&
                      out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (!opened || out.write(key.toUtf8()) < 0 || !out.commit()) {
    SessionServices::current().captureError(QStringLiteral("写入公钥文件失败: ") +
                                            out.errorString());
    if (onFailure)
      onFailure(0, kPubKeyFailure);
    co_return;
  }
  if (onKey)
    onKey(key);
}

QCoro::Task<std::optional<Json>> ImLoginHttpManamger::getVerifyCode(QString userIdentity) {
  const QString url = UrlUtils::addBaseParamsOnUrl(ZorviNavConfig::httpurl +
                                                   QStringLiteral("/nck/get_sms_verifycode.belmo"));
  Json body = {{"userIdentity", userIdentity.toStdString()}, {"verifyType", "sms"}};
  auto r = co_await DioManager::instance().postRequestSync<Json>(url, body);
  if (!r.ret || !r.data || !r.data->is_object() || !r.data->contains("username")) {
    SessionServices::current().showToast(r.errmsg, 2000);
    co_return std::nullopt;
  }
  co_return r.data;
}

QCoro::Task<std::optional<LoginEntity>> ImLoginHttpManamger::verifySmsCode(QString username,
                                                                           QString code) {
  const QString url = UrlUtils::addBaseParamsOnUrl(
      ZorviNavConfig::httpurl + QStringLiteral("/nck/veirfy_sms_verifycode.belmo"));
  Json body = {{"username", username.toStdString()},
               {"verify_code", code.toStdString()},
               {"device_token", uuidV1Hex().toStdString()}};
  auto r = co_await DioManager::instance().postRequestSync<LoginEntity>(url, body);
  if (!r.ret || !r.data) {
    Log::d(QStringLiteral("登录失败errorCode:") + QString::number(r.errcode) +
           QStringLiteral("====errMsg:") + r.errmsg);
    co_return std::nullopt;
  }
  co_return r.data;
}
